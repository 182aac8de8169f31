#pragma once
// Whether a stream of bytes can be an ONNX model file: a serialized ModelProto, that is a
// sequence of protocol-buffer fields that ends exactly with the stream and holds a graph
// (field 7) and an operator set import (field 8), which a model file writes after its graph.
// Checked while the download streams, so that an HTML page, a text answer or random bytes stop
// the transfer at once and never replace a model, and a body cut short between two fields is
// still seen as incomplete.
#include <cstddef>
#include <cstdint>

namespace quorvel {

class OnnxEnvelopeCheck {
 public:
  // Feeds the next bytes; false once the stream cannot be a model any more.
  bool Feed(const char* data, std::size_t size);
  // Everything fed so far is a whole model envelope.
  bool Complete() const;

 private:
  enum class State { Tag, Varint, Length, Skip };
  bool Byte(unsigned char byte);

  State state_ = State::Tag;
  std::uint64_t value_ = 0;  // the varint being read
  int shift_ = 0;
  std::uint32_t field_ = 0;
  std::uint64_t skip_ = 0;   // bytes left of the current field's payload
  bool failed_ = false;
  bool sawGraph_ = false;
  bool sawOpset_ = false;
  bool sawAny_ = false;
};

}  // namespace quorvel
