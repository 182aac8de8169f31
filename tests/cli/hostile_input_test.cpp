// quorvel-cli convert against files and paths that are not what a photo, a model or an output
// should be: each row says what must hold afterwards (exit code, texts, what is on disk).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/cli_runner.h"
#include "support/files.h"
#include "support/ply_file.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using test::CliResult;
using test::ImagePath;
using test::ModelPath;
using test::ReadBytes;
using test::ReadPly;
using test::RunCli;
using test::ScratchDir;
using test::WriteBytes;

// Writes the lowest byte first, as BMP requires: 0x00FF0000 is stored as 00 00 FF 00. The string
// must already reach at least four bytes past the position.
void Put32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (8 * i) & 0xFF);
}

// A BMP of w x h grey pixels; height as stored (negative: top-down). Uncompressed 24-bit, or
// 32-bit with BITFIELDS masks after the header.
std::string Bmp(int32_t width, int32_t height, bool bitfields32 = false) {
  const uint32_t bits = bitfields32 ? 32 : 24;
  // The pixels start after the 14-byte file header and the 40-byte info header, and after three
  // 4-byte masks when there are any.
  const uint32_t offset = bitfields32 ? 54 + 12 : 54;
  // Widening before the negation matters for INT_MIN, whose positive value does not fit in 32
  // bits; here it becomes 2147483648 rows.
  const uint64_t rows = height < 0 ? 0ull - static_cast<int64_t>(height) : uint64_t(height);
  // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits take 9 bytes and are stored
  // in 12, and 64 pixels take exactly 192.
  const uint64_t rowBytes = (uint64_t(width) * bits + 31) / 32 * 4;
  // Sizes of 4096 and up get a header with no pixels, so the INT_MIN picture is a 54-byte file and
  // not an allocation of hundreds of gigabytes.
  const uint64_t pixels = rows < 4096 && width < 4096 ? rowBytes * rows : 0;
  std::string s(offset + pixels, '\x80');
  s[0] = 'B';
  s[1] = 'M';
  Put32(s, 2, static_cast<uint32_t>(s.size()));
  // The string is filled with 0x80 bytes, so header fields that should be zero have to be written
  // too.
  Put32(s, 6, 0);
  Put32(s, 10, offset);
  Put32(s, 14, 40);
  Put32(s, 18, static_cast<uint32_t>(width));
  Put32(s, 22, static_cast<uint32_t>(height));
  s[26] = 1;
  s[27] = 0;
  s[28] = static_cast<char>(bits);
  s[29] = 0;
  // Compression 3 is BITFIELDS, which tells the reader to expect the colour masks after the
  // header; 0 is uncompressed.
  Put32(s, 30, bitfields32 ? 3 : 0);
  Put32(s, 34, static_cast<uint32_t>(pixels));
  for (std::size_t at : {38u, 42u, 46u, 50u}) Put32(s, at, 0);
  if (bitfields32) {
    Put32(s, 54, 0x00FF0000u);
    Put32(s, 58, 0x0000FF00u);
    Put32(s, 62, 0x000000FFu);
  }
  return s;
}

// Looks at the file type without opening the path, because opening a FIFO can block until another
// process opens its other end.
bool IsFifo(const fs::path& p) { return fs::status(p).type() == fs::file_type::fifo; }

TEST(ConvertCommand, HostileInputsFailClearlyAndLeaveEverythingAsItWas) {
  ScratchDir dir;
  const fs::path photo = dir / "photo.jpg";
  // The photo is a copy because one row names it as the output too; a tool that did overwrite it
  // would damage the shared fixture.
  fs::copy_file(ImagePath("orient_1.jpg"), photo);
  const std::string photoBytes = ReadBytes(photo);
  const fs::path fifo = dir / "pipe";
  // Nothing ever writes to this FIFO, so a tool that opened it for reading before checking its
  // type would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir / "folder.onnx");
  WriteBytes(dir / "empty.onnx", "");
  const std::string bmp = Bmp(64, 48);
  // 32 bytes end inside the 54-byte header, before the size of the pixel data.
  WriteBytes(dir / "header_cut.bmp", bmp.substr(0, 32));
  // The full file is 54 + 192 * 48 = 9270 bytes, so the header is whole and only the end of the
  // pixels is missing.
  WriteBytes(dir / "pixels_cut.bmp", bmp.substr(0, bmp.size() - 100));
  const std::string bmp32 = Bmp(64, 48, true);
  // At four bytes per pixel the full file is 66 + 256 * 48 = 12354 bytes. The cut again falls in
  // the pixels, after the masks.
  WriteBytes(dir / "bitfields_cut.bmp", bmp32.substr(0, bmp32.size() - 100));
  const fs::path modelCopy = dir / "model.onnx";
  // Copied for the same reason as the photo: one row gives the model as the output.
  fs::copy_file(ModelPath("single_3d.onnx"), modelCopy);
  const std::string modelBytes = ReadBytes(modelCopy);
  const fs::path readOnly = dir / "read-only.ply";
  WriteBytes(readOnly, "kept");
  // Replacing a file by renaming another over it needs write permission on the folder, not on the
  // file. Refusing this output therefore takes a check of the file itself.
  fs::permissions(readOnly, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  WriteBytes(dir / "int_min.bmp", Bmp(64, INT_MIN));
  WriteBytes(dir / "zero_width.bmp", Bmp(0, 48));
  WriteBytes(dir / "half.jpg", photoBytes.substr(0, photoBytes.size() / 2));
  const std::string png = ReadBytes(ImagePath("grey.png"));
  WriteBytes(dir / "half.png", png.substr(0, png.size() / 2));

  const fs::path model = ModelPath("single_3d.onnx");
  const fs::path out = dir / "out.ply";
  // A row runs one convert command; the name appears in the trace of a failed check, since all
  // rows share the same loop.
  struct Case {
    std::string name;
    fs::path model, input, output;
    std::string error;     // the "Error: " line without its prefix
    std::string detail;    // the CLI's line after it ("  " + detail), or empty for none
  } cases[] = {
      {"output is a device", model, photo, "/dev/null", "Cannot open output file",
       "/dev/null: not a regular file; only regular files are replaced"},
      {"output is a FIFO", model, photo, fifo, "Cannot open output file",
       fifo.string() + ": not a regular file; only regular files are replaced"},
      {"output is the input", model, photo, photo, "Cannot open output file",
       photo.string() + ": it is the input image"},
      {"output is the model", modelCopy, photo, modelCopy, "Cannot open output file",
       modelCopy.string() + ": it is the model"},
      {"output is write-protected", model, photo, readOnly, "Cannot open output file",
       readOnly.string() + ": the file is write-protected"},
      {"output is a folder", model, photo, dir / "folder.onnx", "Cannot open output file",
       (dir / "folder.onnx").string() + ": it is a folder"},
      {"input is a FIFO", model, fifo, out,
       "the input is not a file: " + fifo.string() + " \u2014 give an image file", ""},
      {"input is a folder", model, dir.path(), out,
       "the input is a folder, not an image: " + dir.path().string() +
           " \u2014 give an image file, or convert the folder with `quorvel-cli batch`",
       ""},
      {"model is a FIFO", fifo, photo, out,
       "Load model from " + fifo.string() + " failed: not a regular file (a device, FIFO or socket)",
       ""},
      {"model is a folder", (dir / "folder.onnx").string(), photo, out,
       "Load model from " + (dir / "folder.onnx").string() + " failed: it is a folder", ""},
      {"model is empty", (dir / "empty.onnx").string(), photo, out,
       "Load model from " + (dir / "empty.onnx").string() +
           " failed:No graph was found in the protobuf.",
       ""},
      {"BMP cut in its header", model, dir / "header_cut.bmp", out,
       "stb_image failed to load (truncated BMP header)", ""},
      {"BMP cut in its pixels", model, dir / "pixels_cut.bmp", out,
       "stb_image failed to load (truncated BMP pixel data)", ""},
      {"32-bit BITFIELDS BMP cut in its pixels", model, dir / "bitfields_cut.bmp", out,
       "stb_image failed to load (truncated BMP pixel data)", ""},
      {"BMP height INT_MIN", model, dir / "int_min.bmp", out, "stb_image failed to load (bad BMP size)",
       ""},
      {"BMP width 0", model, dir / "zero_width.bmp", out, "stb_image failed to load (bad BMP size)",
       ""},
      {"JPEG cut in half", model, dir / "half.jpg", out,
       "stb_image failed to load (truncated JPEG file)", ""},
      {"PNG cut in half", model, dir / "half.png", out,
       "stb_image failed to load (truncated PNG file)", ""},
      {"model fails while running", ModelPath("failing_run.onnx"), photo, out,
       "Non-zero status code returned while running Gather node. Name:'' Status Message: "
       "indices element out of data bounds, idx=1000000 must be within the inclusive range "
       "[-64,63]",
       ""},
      {"model output all NaN", ModelPath("all_nan.onnx"), photo, out,
       "The model produced no usable Gaussians", ""},
      {"model output without rows", ModelPath("no_gaussians.onnx"), photo, out,
       "The model produced no usable Gaussians", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = RunCli({"convert", "--model", c.model.string(), "--input",
                                c.input.string(), "--output", c.output.string()});
    EXPECT_EQ(r.exitCode, 1);
    const std::size_t at = r.err.find("Error: ");
    ASSERT_NE(at, std::string::npos) << r.err;
    // Compares everything from the error to the end of the text, so nothing may follow the
    // expected lines. Stage messages before the error are allowed.
    EXPECT_EQ(r.err.substr(at),
              "Error: " + c.error + "\n" + (c.detail.empty() ? "" : "  " + c.detail + "\n"));
    // An error from ONNX Runtime can carry the path of its own source file, which means nothing to
    // a user.
    EXPECT_EQ(r.err.find("onnxruntime_src"), std::string::npos);
    // ONNX Runtime's own log lines, with colour codes and source files, stay off the terminal.
    EXPECT_EQ(r.err.find(":onnxruntime:"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    // Nothing was replaced or left behind.
    EXPECT_EQ(ReadBytes(photo), photoBytes);
    // The files are compared after each row, not once at the end, so a failure names the row that
    // did the damage.
    EXPECT_EQ(ReadBytes(modelCopy), modelBytes);
    EXPECT_EQ(ReadBytes(readOnly), "kept");
    EXPECT_TRUE(IsFifo(fifo));
    // A tool that replaced its output by renaming could turn the device into a regular file if it
    // had the rights to do so.
    EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
    EXPECT_TRUE(fs::is_directory(dir / "folder.onnx"));
    EXPECT_FALSE(fs::exists(out));
    // Looks for temporary output files that a failed run did not clean up.
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      EXPECT_FALSE(entry.path().filename().string().starts_with(".ply-")) << entry.path();
    }
  }
}

TEST(ConvertCommand, NonFiniteGaussiansAreDroppedAndCounted) {
  ScratchDir dir;
  const CliResult r = RunCli({"convert", "--model", ModelPath("nonfinite.onnx").string(),
                              "--input", ImagePath("orient_1.jpg").string(), "--output",
                              (dir / "out.ply").string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // All are found before the unprojection, which would spread a rotation's NaN to the scales.
  const std::size_t at = r.out.find("Dropped 8 Gaussians with non-finite values; 56 left.");
  EXPECT_NE(at, std::string::npos) << r.out;
  // Searching on from just past the first match shows that the loss is reported once, with a
  // single total.
  EXPECT_EQ(r.out.find("Dropped", at + 1), std::string::npos) << r.out;
  const auto ply = ReadPly(dir / "out.ply");
  // The count in the file has to agree with the message: 64 - 8 = 56.
  ASSERT_EQ(ply.vertices.size(), 56u);
  for (const auto& v : ply.vertices) {
    // Checks each stored value, since one NaN can spread through later arithmetic into fields that
    // were finite in the model's output.
    for (float value : v) EXPECT_TRUE(std::isfinite(value));
  }
}

TEST(ConvertCommand, NamesThatAreNotUtf8KeepTheirBytes) {
  ScratchDir dir;
  // The bytes FF and FE cannot occur in valid UTF-8, so converting the path to text and back would
  // change or reject the name.
  const fs::path input = dir / "in\xff\xfe.jpg";
  const fs::path output = dir / "bad\xff\xfe.ply";
  fs::copy_file(ImagePath("orient_1.jpg"), input);
  const CliResult r = RunCli({"convert", "--model", ModelPath("single_3d.onnx").string(),
                              "--input", input.string(), "--output", output.string()});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(ReadPly(output).vertices.size(), 64u);
  // Counting the entries as well as comparing them catches an output saved under an altered name,
  // or a temporary file beside it.
  int entries = 0;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    ++entries;
    EXPECT_TRUE(entry.path() == input || entry.path() == output) << entry.path();
  }
  EXPECT_EQ(entries, 2);
}

}  // namespace
}  // namespace quorvel
