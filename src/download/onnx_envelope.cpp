/*
 * Walks the top-level protocol-buffer fields of a byte stream without storing or parsing their
 * payloads. Feed passes payload bytes over in bulk and gives the others to Byte, which assembles
 * varints and moves between the states. All progress lives in the members, so chunks may be cut
 * anywhere, and a failure is final.
 */
#include "download/onnx_envelope.h"

namespace quorvel {
namespace {

constexpr std::uint32_t kGraphField = 7;
constexpr std::uint32_t kOpsetImportField = 8;
// ModelProto's field numbers end in the twenties; leave room for a few more.
constexpr std::uint32_t kLargestField = 64;

}  // namespace

bool OnnxEnvelopeCheck::Feed(const char* data, std::size_t size) {
  std::size_t i = 0;
  while (!failed_ && i < size) {
    if (state_ == State::Skip) {
      const std::size_t take = skip_ < size - i ? static_cast<std::size_t>(skip_) : size - i;
      skip_ -= take;
      i += take;
      if (skip_ == 0) state_ = State::Tag;
      continue;
    }
    failed_ = !Byte(static_cast<unsigned char>(data[i++]));
  }
  return !failed_;
}

bool OnnxEnvelopeCheck::Byte(unsigned char byte) {
  sawAny_ = true;
  if (shift_ >= 63) return false;  // a varint longer than ten bytes
  value_ |= std::uint64_t{byte & 0x7Fu} << shift_;
  shift_ += 7;
  if (byte & 0x80) return true;
  const std::uint64_t value = value_;
  value_ = 0;
  shift_ = 0;
  switch (state_) {
    case State::Tag: {
      field_ = static_cast<std::uint32_t>(value >> 3);
      const auto wire = static_cast<unsigned>(value & 7);
      // The untruncated number is tested too, since a huge one could shrink to a valid field_ in
      // 32 bits. An HTML page fails on its first byte: '<' is 0x3C, field 7 with wire type 4.
      if (field_ == 0 || field_ > kLargestField || value >> 3 > kLargestField) return false;
      if (wire == 0) {
        state_ = State::Varint;
      } else if (wire == 2) {
        state_ = State::Length;
      } else if (wire == 1 || wire == 5) {
        skip_ = wire == 1 ? 8 : 4;
        state_ = State::Skip;
      } else {
        return false;  // groups and unknown wire types are not in a model file
      }
      return true;
    }
    case State::Varint:
      state_ = State::Tag;
      return true;
    case State::Length:
      if (field_ == kGraphField) sawGraph_ = true;
      if (field_ == kOpsetImportField) sawOpset_ = true;
      skip_ = value;
      // An empty payload goes straight back to Tag; left in Skip, a stream ending here would count
      // as incomplete.
      state_ = value == 0 ? State::Tag : State::Skip;
      return true;
    case State::Skip:
      break;
  }
  return false;
}

bool OnnxEnvelopeCheck::Complete() const {
  return !failed_ && sawAny_ && sawGraph_ && sawOpset_ && state_ == State::Tag && shift_ == 0;
}

}  // namespace quorvel
