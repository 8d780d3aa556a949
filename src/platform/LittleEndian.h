#pragma once
// Little-endian readers and writers for the wire codecs (DCE/RPC and NDR, SMB2, NTLMSSP,
// SPNEGO). The reader never reads outside its buffer: a read past the end sets a sticky failure
// and yields zeros, so a decoder checks Ok() once after a group of fields.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pw {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

class ByteReader {
 public:
  explicit ByteReader(ByteView data, std::size_t pos = 0) : m_data(data), m_pos(pos) {
    if (pos > data.size()) m_ok = false;
  }
  bool Ok() const { return m_ok; }
  std::size_t Pos() const { return m_pos; }
  std::size_t Left() const { return m_ok ? m_data.size() - m_pos : 0; }
  bool Skip(std::size_t n) { return Take(n) != nullptr; }
  // Skips to the next multiple of n from the start of the buffer, as NDR aligns from the start
  // of the stub.
  bool Align(std::size_t n) { return Skip((n - m_pos % n) % n); }
  std::uint8_t U8() {
    const std::uint8_t* p = Take(1);
    return p ? p[0] : 0;
  }
  std::uint16_t U16() {
    const std::uint8_t* p = Take(2);
    return p ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : 0;
  }
  std::uint32_t U32() {
    const std::uint8_t* p = Take(4);
    if (!p) return 0;
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
  }
  std::uint64_t U64() {
    std::uint64_t low = U32();
    return low | static_cast<std::uint64_t>(U32()) << 32;
  }
  // n bytes from here; empty (and failed) when fewer are left.
  ByteView Span(std::size_t n) {
    const std::uint8_t* p = Take(n);
    return p ? ByteView(p, n) : ByteView();
  }

 private:
  const std::uint8_t* Take(std::size_t n) {
    if (!m_ok || n > m_data.size() - m_pos) {
      m_ok = false;
      return nullptr;
    }
    const std::uint8_t* p = m_data.data() + m_pos;
    m_pos += n;
    return p;
  }
  ByteView m_data;
  std::size_t m_pos;
  bool m_ok = true;
};

class ByteWriter {
 public:
  Bytes& Data() { return m_data; }
  Bytes Take() { return std::move(m_data); }
  std::size_t Size() const { return m_data.size(); }
  void U8(std::uint8_t v) { m_data.push_back(v); }
  void U16(std::uint16_t v) {
    U8(static_cast<std::uint8_t>(v));
    U8(static_cast<std::uint8_t>(v >> 8));
  }
  void U32(std::uint32_t v) {
    U16(static_cast<std::uint16_t>(v));
    U16(static_cast<std::uint16_t>(v >> 16));
  }
  void U64(std::uint64_t v) {
    U32(static_cast<std::uint32_t>(v));
    U32(static_cast<std::uint32_t>(v >> 32));
  }
  void Append(ByteView v) { m_data.insert(m_data.end(), v.begin(), v.end()); }
  void Zeros(std::size_t n) { m_data.insert(m_data.end(), n, 0); }
  // Pads to a multiple of alignment from the start of the buffer.
  void PadTo(std::size_t alignment) {
    while (m_data.size() % alignment != 0) m_data.push_back(0);
  }
  void PutU16At(std::size_t pos, std::uint16_t v) {
    m_data.at(pos) = static_cast<std::uint8_t>(v);
    m_data.at(pos + 1) = static_cast<std::uint8_t>(v >> 8);
  }
  void PutU32At(std::size_t pos, std::uint32_t v) {
    PutU16At(pos, static_cast<std::uint16_t>(v));
    PutU16At(pos + 2, static_cast<std::uint16_t>(v >> 16));
  }

 private:
  Bytes m_data;
};

}  // namespace pw
