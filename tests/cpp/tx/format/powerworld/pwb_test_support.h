// Builders of synthetic PowerWorld binary case images for the .pwb reader tests.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::tx::pwb_image {

// Builds a file image in memory by appending fields to one byte string, low byte first whatever
// the byte order of the host. The wider writers call the narrower ones down to u8, so u32(50)
// gives 32 00 00 00, and the appenders return the image so that a record reads as one chain.
// header() starts a new image and the other free functions append one record or part of one at its
// end, so the order of calls is the layout of the file.
class Image {
 public:
  std::string bytes;

  std::uint64_t size() const { return bytes.size(); }
  Image& u8(std::uint8_t v) {
    bytes.push_back(static_cast<char>(v));
    return *this;
  }
  Image& u16(std::uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Image& u32(std::uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Image& u64(std::uint64_t v) { return u32(static_cast<std::uint32_t>(v)).u32(static_cast<std::uint32_t>(v >> 32)); }
  Image& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  Image& f64(double v) { return u64(std::bit_cast<std::uint64_t>(v)); }
  Image& text(std::string_view v) {
    bytes += v;
    return *this;
  }
  Image& zeros(std::size_t n) {
    bytes.append(n, '\0');
    return *this;
  }
  // Overwrites four bytes in place, low byte first, without growing the image; `at + 4` must not
  // pass the end.
  void set_u32(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
};

// Header (magic, era, format word) padded to offset 32.
inline Image header(std::uint64_t era, std::uint64_t format_word = 20, std::uint64_t magic = 15000) {
  Image image;
  image.u64(magic).u64(era).u64(format_word).zeros(8);
  return image;
}

struct BusSpec {
  std::uint32_t number;
  std::string name;
  float kv = 138.0f;
  double vm = 1.0;
  double va = 0.0;
  std::uint32_t flags = 0x3;
  float shunt_b = 0.0f;  // per unit at 100 MVA
};

// One bus record (layout A, empty label) followed by the nine bytes a bus shunt is read from.
inline void bus(Image& image, const BusSpec& spec) {
  image.u32(spec.number).u32(static_cast<std::uint32_t>(spec.name.size())).text(spec.name).u32(spec.flags);
  // With bit 0 of the flags clear the record is two bytes longer and all that follows shifts; the
  // default 0x3 leaves them out.
  if ((spec.flags & 1u) == 0) image.zeros(2);
  image.f32(spec.kv).u32(1).u32(1).u32(0).u32(0).f64(spec.vm).f64(spec.va);
  image.u8(0).f32(0.0f).f32(spec.shunt_b);
}

inline void load(Image& image, std::uint32_t at, std::string_view id, float p, float q) {
  image.u32(at).u8(static_cast<std::uint8_t>(id.size())).text(id).u8(1).f32(p).f32(q);
}

inline void value_block(Image& image, float pg, float pmax) {
  image.f32(pg).f32(0.1f).f32(0.5f).f32(-0.5f).f32(1.02f).f32(100.0f).f32(pmax).f32(0.0f);
}

// The two states differ only in bit 0 of the second byte: 9 in service, 8 out of it.
inline void status_tail(Image& image, bool in_service) { image.u8(0).u8(in_service ? 9 : 8).f32(0.0f); }

// Nine bytes come before the value block. Without the tail no status is written, so `in_service`
// then has no effect.
inline void variable_id_generator(Image& image, std::uint32_t at, float pg, bool tailed, bool in_service = true) {
  image.u32(at).u8(1).text("1").zeros(3);
  value_block(image, pg, 2.0f);
  if (tailed) status_tail(image, in_service);
}

// Here 14 bytes come before the value block, with `at` written twice; separator_generator has 13,
// and none of its bytes after the ID is 1.
inline void presence_generator(Image& image, std::uint32_t at, float pg, bool in_service = true) {
  image.u32(at).u32(at).u8(1).text("1").u8(0).u8(1).u8(0).u8(0);
  value_block(image, pg, 2.0f);
  status_tail(image, in_service);
}

inline void separator_generator(Image& image, std::uint32_t at, float pg, bool in_service = true) {
  image.u32(at).u32(at).u8(1).text("1").u8(0).u8(0).u8(0);
  value_block(image, pg, 2.0f);
  status_tail(image, in_service);
}

inline void shunt(Image& image, std::uint32_t at, std::string_view id, float b) {
  // The fill puts `b` 24 bytes into the record whatever the ID: 4 + 1 + 1 + 18 for a one-character
  // ID. More than 19 characters would wrap the unsigned fill length.
  image.u32(at).u8(static_cast<std::uint8_t>(id.size())).text(id).zeros(24 - 5 - id.size()).f32(b);
}

// A regular branch record with a circuit ID, rate C and a rating block tail; tap 0 makes a line.
inline void branch(Image& image, std::int32_t from, std::int32_t to, std::string_view circuit, float x, float tap = 0) {
  image.u32(static_cast<std::uint32_t>(from)).u32(static_cast<std::uint32_t>(to)).u16(0x4C);
  // The circuit ID fills two bytes after its length, so "1" gets one zero byte. It may not be
  // longer than 2, as the subtraction is unsigned.
  image.u8(static_cast<std::uint8_t>(circuit.size())).text(circuit).zeros(2 - circuit.size());
  image.f32(0.01f).f32(x).f32(0.02f).f32(0.0f).f32(1.0f).f32(1.1f).f32(1.2f);
  image.u32(12).zeros(44).u8(0);
  if (tap == 0) {
    image.u8(1);
  } else {
    image.u8(0).f32(tap);
  }
}

}  // namespace kelvane::tx::pwb_image
