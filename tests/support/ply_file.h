/*
 * Loads the whole file into one string, splits it after the text header and copies the binary rest
 * into the struct in file order. A missing header or an unexpected size records a test failure and
 * returns early, with the fields not yet filled still empty or zero. The failure is non-fatal, so
 * the calling test runs on.
 */
#pragma once
// A PLY file as this program writes it, read back field by field.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/files.h"

namespace quorvel::test {

struct PlyFile {
  std::string header;
  size_t vertexCount = 0;
  std::vector<std::array<float, 14>> vertices;
  float extrinsic[16] = {};
  float intrinsic[9] = {};
  uint32_t imageSize[2] = {};
  int32_t frame[2] = {};
  float disparity[2] = {};
  uint8_t colorSpace = 0;
  uint8_t version[3] = {};
  size_t bytes = 0;
};

inline PlyFile ReadPly(const std::filesystem::path& path) {
  PlyFile ply;
  const std::string data = ReadBytes(path);
  ply.bytes = data.size();
  const std::string end = "end_header\n";
  const size_t headerEnd = data.find(end);
  if (headerEnd == std::string::npos) {
    ADD_FAILURE() << "no PLY header in " << path;
    return ply;
  }
  ply.header = data.substr(0, headerEnd + end.size());
  const std::string countKey = "element vertex ";
  const size_t at = ply.header.find(countKey);
  if (at != std::string::npos) ply.vertexCount = std::stoul(ply.header.substr(at + countKey.size()));
  // A vertex is 14 floats, 56 bytes, and the blocks behind the vertices add 128, so two vertices
  // need 240 bytes after the header. The copies below check no bounds themselves and rely on this
  // match.
  const size_t expected = ply.header.size() + 56 * ply.vertexCount + 64 + 36 + 8 + 8 + 8 + 1 + 3;
  if (data.size() != expected) {
    ADD_FAILURE() << path << ": " << data.size() << " bytes, expected " << expected;
    return ply;
  }
  const char* p = data.data() + ply.header.size();
  ply.vertices.resize(ply.vertexCount);
  for (auto& v : ply.vertices) {
    std::memcpy(v.data(), p, 56);
    p += 56;
  }
  auto take = [&p](void* out, size_t n) {
    std::memcpy(out, p, n);
    p += n;
  };
  take(ply.extrinsic, 64);
  take(ply.intrinsic, 36);
  take(ply.imageSize, 8);
  take(ply.frame, 8);
  take(ply.disparity, 8);
  take(&ply.colorSpace, 1);
  take(ply.version, 3);
  return ply;
}

}  // namespace quorvel::test
