/*
 * Runs conversions from an input folder into an output folder and checks which outputs appear, in
 * which order files are tried and how a run ends. The fixture gives each test its own folder tree,
 * and the progress callback appends to records_, which the helpers read afterwards. A run reports
 * records with a nonzero current for the files and then one closing record with current 0, which
 * carries finished, cancelled, failed and the error. Tests that loop over cases reuse one
 * converter, so they clear records_ before each run. The natural-order test stands apart and calls
 * NaturalLess without the fixture.
 */
#include "batch/batch_converter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "pipeline/conversion_job.h"
#include "platform/text.h"
#include "support/files.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::WriteBytes;

const fs::path kFixtures = QUORVEL_FIXTURE_DIR;

// Lists one folder without descending, subfolders included. The set drops the directory order,
// which is unspecified, so results can be compared with a literal. A missing folder throws, so dir
// must exist.
std::set<std::string> Names(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class BatchConverterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes running side by side out of each
    // other's folders. The tree is removed first because AddImage throws when its target already
    // exists.
    root_ = fs::temp_directory_path() /
            ("quorvel-batch-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    in_ = root_ / "in";
    out_ = root_ / "out";
    fs::create_directories(in_);
    fs::create_directories(out_);
    model_ = kFixtures / "models" / "single_2d.onnx";
    image_ = kFixtures / "images" / "pipeline" / "grey.png";
    // A failed ASSERT in SetUp keeps the test body from running, so a missing fixture shows up
    // here and not as a puzzling conversion error.
    ASSERT_TRUE(fs::exists(model_));
    ASSERT_TRUE(fs::exists(image_));
    // Tests that install their own onProgress must push into records_ themselves, or FilesSeen and
    // Closing have nothing to read.
    converter_.onProgress = [this](const BatchProgressInfo& info) { records_.push_back(info); };
  }
  void TearDown() override { fs::remove_all(root_); }

  // Copies the same picture under any name, so the extension need not match the content. The name
  // may contain a subfolder, which must exist by then.
  void AddImage(const std::string& name) { fs::copy_file(image_, in_ / name); }

  // An empty path stands for the fixture's model. Tests that need other folders call
  // converter_.Run directly.
  void Run(const fs::path& model = {}) {
    converter_.Run(WideFromPath(model.empty() ? model_ : model), WideFromPath(in_),
                   WideFromPath(out_), 0);
  }

  // The per-file records' file names, once per file, in order.
  std::vector<std::string> FilesSeen() const {
    // A file can have several records in a row, so a name is taken only when current changes.
    // Records with current 1, 1, 2, 0 give two names; the closing 0 is skipped.
    std::vector<std::string> names;
    int last = 0;
    for (const auto& r : records_) {
      if (r.current != 0 && r.current != last) names.push_back(Utf8FromWide(r.fileName));
      last = r.current;
    }
    return names;
  }

  // Needs at least one record, since back() on an empty vector is undefined.
  const BatchProgressInfo& Closing() const { return records_.back(); }
  // The closing record's English line and detail; empty when the run did not fail.
  std::wstring ClosingError() const { return Closing().error ? EnglishText(*Closing().error) : L""; }
  std::wstring ClosingDetail() const { return Closing().error ? Closing().error->detail : L""; }

  // Checks the shape that a run must have: no closing record before the last, and a last one that
  // names no file and has zero counts.
  void ExpectOneClosingRecordLast() const {
    ASSERT_FALSE(records_.empty());
    // Writing i + 1 < size() leaves out the last record without subtracting from an unsigned size.
    for (std::size_t i = 0; i + 1 < records_.size(); ++i) {
      const auto& r = records_[i];
      EXPECT_FALSE(r.Closing()) << "record " << i;
    }
    const auto& c = Closing();
    EXPECT_TRUE(c.Closing());
    EXPECT_EQ(c.current, 0);
    EXPECT_EQ(c.total, 0);
    EXPECT_TRUE(c.fileName.empty());
  }

  fs::path root_;
  fs::path in_;
  fs::path out_;
  fs::path model_;
  fs::path image_;
  // Declared before converter_, which holds its address: members are built in this order and
  // destroyed in reverse, so the job outlives the converter.
  ConversionJob job_;
  BatchConverter converter_{&job_};
  std::vector<BatchProgressInfo> records_;
};

// Of all the entries planted here three are converted: a.JPG, link.Png and x.y.bmp. They show that
// the extension is matched without case, that a link to a regular file counts as one, and that
// just the last extension is cut off, so x.y.bmp becomes x.y.ply. The folder d.png is neither
// listed nor entered, and e.jpeg.bak is judged by .bak.
TEST_F(BatchConverterTest, ListsOnlySupportedRegularFilesAndCountsFailures) {
  AddImage("a.JPG");
  WriteBytes(in_ / "b.txt", "text");
  WriteBytes(in_ / "c.webp", "RIFF....WEBPVP8 not decodable here");  // nothing decodes it
  AddImage("e.jpeg.bak");
  fs::create_directories(in_ / "d.png");
  AddImage("d.png/inner.png");
  fs::create_symlink(in_ / "missing.png", in_ / "dangling.png");
  fs::create_symlink("loop.png", in_ / "loop.png");  // a link loop is skipped like a dangling link
  fs::create_symlink(image_, in_ / "link.Png");
  AddImage("x.y.bmp");  // PNG content: the converter never looks inside files

  bool jobHadCallbacks = false;
  // Looks at the job during the run as well as after it, because a callback that was set and then
  // removed again would not show at the end.
  converter_.onProgress = [&](const BatchProgressInfo& info) {
    records_.push_back(info);
    jobHadCallbacks = jobHadCallbacks || static_cast<bool>(job_.onComplete);
  };
  Run();

  ExpectOneClosingRecordLast();
  const auto seen = FilesSeen();
  // The set compares the names without their order; the size check after it rules out a file that
  // was tried twice.
  EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()),
            (std::set<std::string>{"a.JPG", "link.Png", "x.y.bmp"}));
  EXPECT_EQ(seen.size(), 3u);
  for (const auto& r : records_) {
    // The closing record has total 0, so only the per-file records can be held to 3.
    if (r.current != 0) {
      EXPECT_EQ(r.total, 3);
    }
  }
  EXPECT_TRUE(Closing().finished);
  EXPECT_FALSE(Closing().cancelled);
  EXPECT_EQ(Closing().failed, 0);
  EXPECT_EQ(Names(out_), (std::set<std::string>{"a.ply", "link.ply", "x.y.ply"}));
  EXPECT_FALSE(jobHadCallbacks);
  EXPECT_FALSE(job_.onProgress);
  EXPECT_FALSE(job_.onComplete);
}

// An input folder with nothing to convert is a finished run without an error, while a folder that
// cannot be listed ends unfinished with an error whose detail is the path, a colon and the
// system's reason. In each case the closing record is the only one, and no file counts as failed.
TEST_F(BatchConverterTest, EmptyMissingAndUnreadableInputFolders) {
  WriteBytes(root_ / "plain-file", "x");
  struct Case {
    fs::path dir;
    bool finished;
    std::wstring error;
    std::wstring detail;  // the folder and the reason
  } cases[] = {
      {in_, true, L"", L""},
      {root_ / "missing", false, L"Failed to scan input directory.",
       WideFromPath(root_ / "missing") + L": No such file or directory"},
      {root_ / "plain-file", false, L"Failed to scan input directory.",
       WideFromPath(root_ / "plain-file") + L": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir.string());
    records_.clear();
    converter_.Run(WideFromPath(model_), WideFromPath(c.dir), WideFromPath(out_), 0);
    ASSERT_EQ(records_.size(), 1u);
    ExpectOneClosingRecordLast();
    EXPECT_EQ(Closing().finished, c.finished);
    EXPECT_FALSE(Closing().cancelled);
    EXPECT_EQ(ClosingError(), c.error);
    EXPECT_EQ(ClosingDetail(), c.detail);
    EXPECT_EQ(Closing().failed, 0);
  }
}

// Two inputs, a.png and c.jpg, meet the old files a.ply, a(1).ply and c.ply. Rename takes the
// first free number: a(1) is taken, so a.png goes to a(2).ply, and c.jpg goes to c(1).ply.
// Overwrite replaces a.ply and c.ply and leaves a(1).ply alone, as no input maps to it. Cancel
// writes nothing.
TEST_F(BatchConverterTest, ConflictPolicies) {
  struct Case {
    const char* name;
    // When false, no onConflict is installed and the run overwrites without asking; the answer in
    // that row is then never returned.
    bool askable;
    BatchConflictPolicy answer;
    std::set<std::string> outputs;
    bool cancelled;
  } cases[] = {
      {"rename", true, BatchConflictPolicy::Rename,
       {"a.ply", "a(1).ply", "a(2).ply", "c.ply", "c(1).ply"}, false},
      {"overwrite", true, BatchConflictPolicy::Overwrite, {"a.ply", "a(1).ply", "c.ply"}, false},
      {"no question", false, BatchConflictPolicy::Cancel, {"a.ply", "a(1).ply", "c.ply"}, false},
      {"cancel", true, BatchConflictPolicy::Cancel, {"a.ply", "a(1).ply", "c.ply"}, true},
  };
  AddImage("a.png");
  AddImage("c.jpg");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from the same three old files, since the previous case has changed the
    // folder.
    fs::remove_all(out_);
    fs::create_directories(out_);
    for (const char* name : {"a.ply", "a(1).ply", "c.ply"}) WriteBytes(out_ / name, "old");
    records_.clear();
    int questions = 0;
    std::size_t recordsBeforeQuestion = 0;
    // The converter is shared by the cases, so the callback of the previous one has to be removed.
    converter_.onConflict = nullptr;
    if (c.askable) {
      converter_.onConflict = [&](const std::wstring& text) {
        EXPECT_TRUE(text.empty());
        ++questions;
        // Remembers how many records had come when the question was asked. Zero means that the
        // question precedes every file.
        recordsBeforeQuestion = records_.size();
        return c.answer;
      };
    }
    Run();

    ExpectOneClosingRecordLast();
    // One question covers the whole run, although two outputs are in conflict.
    EXPECT_EQ(questions, c.askable ? 1 : 0);
    EXPECT_EQ(recordsBeforeQuestion, 0u);
    EXPECT_EQ(Names(out_), c.outputs);
    EXPECT_EQ(Closing().cancelled, c.cancelled);
    EXPECT_EQ(Closing().finished, !c.cancelled);
    // True for the overwrite case and also for the one without a question, whose answer is Cancel
    // but which is not cancelled.
    const bool replaced = c.answer != BatchConflictPolicy::Rename && !c.cancelled;
    EXPECT_EQ(ReadBytes(out_ / "a.ply") == "old", !replaced);
    EXPECT_EQ(ReadBytes(out_ / "a(1).ply"), "old");
    if (c.cancelled) {
      // Just the closing record: a cancel at the question stops the run before any file is
      // reported.
      EXPECT_EQ(records_.size(), 1u);
    }
  }
}

// Both inputs have an old output and the answer is Rename. The b.png input gets b(1).ply, while
// the long name has no numbered form that fits, so that file is counted in failed and the run
// still ends as finished.
TEST_F(BatchConverterTest, AFileWithoutAFreeNameFailsAndTheRunGoesOn) {
  // With .png or .ply the name has 251 + 4 = 255 bytes, which just fits the usual limit of 255;
  // with (1).ply it would have 258.
  const std::string longStem(251, 'x');  // longStem + "(1).ply" is too long for a file name
  AddImage(longStem + ".png");
  AddImage("b.png");
  WriteBytes(out_ / (longStem + ".ply"), "old");
  WriteBytes(out_ / "b.ply", "old");
  converter_.onConflict = [](const std::wstring&) { return BatchConflictPolicy::Rename; };
  Run();
  ExpectOneClosingRecordLast();
  EXPECT_TRUE(Closing().finished);
  EXPECT_EQ(Closing().failed, 1);
  EXPECT_EQ(FilesSeen().size(), 2u);
  EXPECT_EQ(Names(out_), (std::set<std::string>{longStem + ".ply", "b.ply", "b(1).ply"}));
}

// A conflict means a file that was there before the run. The old other.ply belongs to no input,
// and the two photo files clash only with each other, so nothing is asked and the second one gets
// a number.
TEST_F(BatchConverterTest, NoQuestionWithoutExistingOutputsEvenForSharedStems) {
  AddImage("photo.jpg");
  AddImage("photo.png");
  WriteBytes(out_ / "other.ply", "old");
  int questions = 0;
  converter_.onConflict = [&](const std::wstring&) {
    ++questions;
    return BatchConflictPolicy::Rename;
  };
  Run();
  EXPECT_EQ(questions, 0);
  EXPECT_TRUE(Closing().finished);
  // The second file's output does not replace the first one's.
  EXPECT_EQ(Names(out_), (std::set<std::string>{"other.ply", "photo.ply", "photo(1).ply"}));
}

// Overwrite applies to files from before the run, not to outputs of the run itself. With an old
// photo.ply, the first input replaces it and the other two become photo(1).ply and photo(2).ply.
// With Rename the old file stays, so the three inputs take the numbers 1 to 3.
TEST_F(BatchConverterTest, FilesWithOneStemNeverReplaceEachOthersOutputs) {
  struct Case {
    const char* name;
    bool oldOutput;  // photo.ply exists before the run
    BatchConflictPolicy answer;
    std::set<std::string> outputs;
  } cases[] = {
      {"nothing existed", false, BatchConflictPolicy::Overwrite,
       {"photo.ply", "photo(1).ply", "photo(2).ply"}},
      {"overwrite", true, BatchConflictPolicy::Overwrite,
       {"photo.ply", "photo(1).ply", "photo(2).ply"}},
      {"rename", true, BatchConflictPolicy::Rename,
       {"photo.ply", "photo(1).ply", "photo(2).ply", "photo(3).ply"}},
  };
  for (const char* name : {"photo.jpg", "photo.png", "photo.JPEG"}) AddImage(name);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(out_);
    fs::create_directories(out_);
    if (c.oldOutput) WriteBytes(out_ / "photo.ply", "old");
    records_.clear();
    converter_.onConflict = [&](const std::wstring&) { return c.answer; };
    Run();
    EXPECT_TRUE(Closing().finished);
    EXPECT_EQ(Closing().failed, 0);
    EXPECT_EQ(Names(out_), c.outputs);
    // The old bytes survive only under Rename; in the other two cases photo.ply is an output of
    // this run.
    EXPECT_EQ(ReadBytes(out_ / "photo.ply") == "old", c.answer == BatchConflictPolicy::Rename);
  }
}

// The conflict check looks at every listed file, not only the first ones.
TEST_F(BatchConverterTest, AnExistingOutputOfTheLastListedFileIsAConflict) {
  for (const char* name : {"a.png", "b.png", "c.png", "d.png"}) AddImage(name);
  std::string last;
  // Leaves in last the stem of the entry that the directory yields last. That order is
  // unspecified, so the name has to be found at run time.
  for (const auto& e : fs::directory_iterator(in_)) last = e.path().stem().string();
  WriteBytes(out_ / (last + ".ply"), "old");
  int questions = 0;
  converter_.onConflict = [&](const std::wstring&) {
    ++questions;
    return BatchConflictPolicy::Cancel;
  };
  Run();
  EXPECT_EQ(questions, 1);
  EXPECT_TRUE(Closing().cancelled);
  // The answer was Cancel, so the planted file is still the only one.
  EXPECT_EQ(Names(out_), (std::set<std::string>{last + ".ply"}));
}

// Requests the cancel from inside the progress callback, at the first record of file 2 and then of
// file 3. With cancelAt 2, two files are seen, one output exists and failed stays 0.
TEST_F(BatchConverterTest, CancelStopsTheCurrentFileWithoutItsOutput) {
  for (const char* name : {"1.png", "2.png", "3.png"}) AddImage(name);
  for (const int cancelAt : {2, 3}) {
    SCOPED_TRACE(cancelAt);
    fs::remove_all(out_);
    fs::create_directories(out_);
    records_.clear();
    std::string cancelledFile;
    converter_.onProgress = [&](const BatchProgressInfo& info) {
      records_.push_back(info);
      // The check for an empty name makes the request once, even if more records for the same file
      // follow.
      if (info.current == cancelAt && cancelledFile.empty()) {
        cancelledFile = Utf8FromWide(info.fileName);
        converter_.RequestCancel();
      }
    };
    Run();

    ExpectOneClosingRecordLast();
    EXPECT_TRUE(Closing().cancelled);
    EXPECT_FALSE(Closing().finished);
    const auto seen = FilesSeen();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(cancelAt));
    EXPECT_EQ(seen.back(), cancelledFile);
    // The file being converted when the request came stops and leaves nothing; it is not
    // counted as failed. The files before it are kept.
    EXPECT_EQ(Names(out_).size(), static_cast<std::size_t>(cancelAt - 1));
    EXPECT_FALSE(fs::exists(out_ / (fs::path(cancelledFile).stem().string() + ".ply")));
    EXPECT_EQ(Closing().failed, 0);
  }

  // A request left over from an earlier run does not carry over.
  converter_.onProgress = [this](const BatchProgressInfo& info) { records_.push_back(info); };
  // Made while no run is active, so the next Run has to drop it and convert all three files. The
  // callback was replaced first because the one from the loop refers to variables that no longer
  // exist.
  converter_.RequestCancel();
  records_.clear();
  Run();
  EXPECT_TRUE(Closing().finished);
  EXPECT_EQ(FilesSeen().size(), 3u);
}

// A model that cannot be loaded fails every file the same way: the run ends at the first one
// with that one error, and what is wrong before any file (a failed check, no output folder)
// ends it before the first.
TEST_F(BatchConverterTest, RunsThatCannotConvertAnyFileEndWithOneError) {
  AddImage("a.png");
  AddImage("b.png");
  struct Case {
    const char* name;
    fs::path model;
    fs::path outputDir;
    std::wstring check;     // what checkBeforeFirstFile answers
    std::size_t filesSeen;  // files tried before the run ended
    std::wstring errorStart;
  } cases[] = {
      {"model missing", root_ / "no-such-model.onnx", out_, L"", 1, L"Load model from "},
      {"check fails", model_, out_, L"model not found", 0, L"model not found"},
      {"no output folder", model_, root_ / "gone", L"", 0, L"The output folder does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    records_.clear();
    int checks = 0;
    // The text returned here becomes the error of the run; an empty text lets it go on.
    converter_.checkBeforeFirstFile = [&] {
      ++checks;
      return c.check;
    };
    converter_.Run(WideFromPath(c.model), WideFromPath(in_), WideFromPath(c.outputDir), 0);
    ExpectOneClosingRecordLast();
    EXPECT_EQ(checks, 1);
    EXPECT_FALSE(Closing().finished);
    EXPECT_FALSE(Closing().cancelled);
    // rfind with position 0 can match only at the start, so this is a prefix test. The load error
    // goes on with text that the case does not spell out.
    EXPECT_EQ(ClosingError().rfind(c.errorStart, 0), 0u) << Utf8FromWide(ClosingError());
    EXPECT_EQ(Closing().failed, static_cast<std::int32_t>(c.filesSeen));
    EXPECT_EQ(FilesSeen().size(), c.filesSeen);
    EXPECT_TRUE(Names(out_).empty());
    // The missing output folder is reported and not created.
    EXPECT_FALSE(fs::exists(root_ / "gone"));
  }
}

// Natural order: numbers by value, letters without case, the plain order for the rest.
TEST(NaturalOrder, SortsNamesAsAPersonReadsThem) {
  // The list is in the expected order. Equal numbers let the rest decide: img_10.png comes before
  // img_010b.png because the dot sorts before b, and img_010b.png before img_10b.png by plain
  // order. The two longest numbers, twenty nines and a one with twenty zeros, do not fit in 64
  // bits, so a comparison through a 64-bit integer would get them wrong.
  const std::vector<std::wstring> sorted = {
      L"img_1.png", L"img_2.png", L"IMG_3.png", L"img_10.png", L"img_010b.png", L"img_10b.png",
      L"img_11.png", L"img_99999999999999999999.png", L"img_100000000000000000000.png", L"imgx.png"};
  for (std::size_t i = 0; i < sorted.size(); ++i) {
    // Compares every pair both ways and each name with itself, so the order must be strict: a name
    // is not less than itself.
    for (std::size_t j = 0; j < sorted.size(); ++j) {
      EXPECT_EQ(NaturalLess(sorted[i], sorted[j]), i < j)
          << Utf8FromWide(sorted[i]) << " vs " << Utf8FromWide(sorted[j]);
    }
  }
}

// Sorted as plain text, img_10.png would come before img_2.png. The list of existing outputs
// follows the same natural order and holds just the outputs that were there before the run.
TEST_F(BatchConverterTest, ConvertsInNaturalOrderAndNamesTheExistingOutputs) {
  for (const char* name : {"img_10.png", "img_2.png", "img_1.png", "b.png"}) AddImage(name);
  WriteBytes(out_ / "img_10.ply", "old");
  WriteBytes(out_ / "b.ply", "old");
  std::vector<std::wstring> existing;
  converter_.onConflict = [&](const std::wstring&) {
    // ExistingOutputs is read inside the callback, where a user interface would need it to word
    // the question.
    existing = converter_.ExistingOutputs();
    return BatchConflictPolicy::Overwrite;
  };
  Run();
  EXPECT_EQ(FilesSeen(), (std::vector<std::string>{"b.png", "img_1.png", "img_2.png", "img_10.png"}));
  EXPECT_EQ(existing, (std::vector<std::wstring>{L"b.ply", L"img_10.ply"}));
}

// Folder and file names are bytes: ones that are no UTF-8 go in and come out as they are.
TEST_F(BatchConverterTest, NamesThatAreNotUtf8KeepTheirBytes) {
  const fs::path in = root_ / "in\xff";
  const fs::path out = root_ / "out\xfe";
  fs::create_directories(in);
  fs::create_directories(out);
  fs::copy_file(image_, in / "caf\xe9.png");
  converter_.Run(WideFromPath(model_), WideFromPath(in), WideFromPath(out), 0);
  ExpectOneClosingRecordLast();
  EXPECT_TRUE(Closing().finished);
  EXPECT_EQ(Closing().failed, 0);
  EXPECT_EQ(Names(out), (std::set<std::string>{"caf\xe9.ply"}));
}

}  // namespace
}  // namespace quorvel
