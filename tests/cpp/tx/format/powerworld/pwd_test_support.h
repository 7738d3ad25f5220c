// Builders of synthetic PowerWorld display images for the display reader and positions tests.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tx/format/powerworld/pwb_test_support.h"

namespace kelvane::tx::pwd_image {

using pwb_image::Image;

inline constexpr std::uint32_t k_stamp = 4242;

struct Station {
  std::uint32_t number;
  std::string name;
  double x;
  double y;
};

inline Image display_header(std::uint16_t width = 800, std::uint16_t height = 600, std::uint32_t stamp = k_stamp,
                            std::string_view title = "Title") {
  Image image;
  image.u32(50).u16(width).u16(height).u16(0).u16(static_cast<std::uint16_t>(title.size())).u16(0).text(title);
  image.zeros(8).u32(stamp).u32(10105).zeros(32);
  return image;
}

// The substation identity table: its start mark, the rows and the four FF bytes that end it.
inline void identity_table(Image& image, const std::vector<Station>& stations) {
  image.u32(0xFFFFFFFFu).u16(3901);
  for (const Station& s : stations) {
    image.u32(s.number).u32(s.number).u32(static_cast<std::uint32_t>(s.name.size())).text(s.name).u8(2);
  }
  image.u32(0xFFFFFFFFu).zeros(16);
}

// The 38-byte drawing record frame.
inline void drawing_frame(Image& image, std::uint16_t type, double x, double y, std::uint32_t stamp = k_stamp) {
  image.u16(type).f32(static_cast<float>(x)).f32(static_cast<float>(y)).zeros(8).u32(stamp).f64(x).f64(y);
}

// A drawing record of the type code, with its link tag `link_at` bytes after the record start.
inline void drawing_record(Image& image, std::uint16_t type, double x, double y, std::uint32_t number,
                           std::size_t link_at = 40, std::uint8_t tag = 3, std::uint32_t stamp = k_stamp) {
  drawing_frame(image, type, x, y, stamp);
  image.zeros(link_at - 38).u8(tag).u32(number).zeros(150 - link_at);
}

// One row of the bus identity table.
struct BusRow {
  std::uint32_t number;
  std::string name;
  std::string opaque;
  float value = 1.0f;
};

// A branch drawing object: its end buses, route points and the layout choices around them.
struct Route {
  std::uint32_t from;
  std::uint32_t to;
  std::vector<std::array<double, 2>> points;
  std::uint16_t type = 10163;
  std::size_t first_label_at = 75;
  std::size_t second_label_at = 75;
  std::uint16_t second_type = 12593;
};

// The bus identity table; its end mark is the start mark of the substation identity table written
// right after it (an empty one when there are no stations).
inline void bus_table(Image& image, const std::vector<BusRow>& rows, const std::vector<Station>& stations) {
  image.u16(3900);
  for (const BusRow& row : rows) {
    image.u32(row.number).u32(static_cast<std::uint32_t>(row.name.size())).text(row.name).u32(row.number).u8(0);
    image.u32(static_cast<std::uint32_t>(row.opaque.size())).text(row.opaque).f32(row.value);
  }
  identity_table(image, stations);
}

inline void label(Image& image, std::string_view text) {
  image.u32(static_cast<std::uint32_t>(text.size())).text(text).u32(0xFFFFFFFFu);
}

inline void bus_object(Image& image, std::uint32_t number, double x, double y) {
  drawing_frame(image, 10110, x, y);
  image.zeros(29);
  label(image, "Bus");
  image.zeros(13).u8(3).u32(number).zeros(16);
}

inline void branch_object(Image& image, const Route& route) {
  drawing_frame(image, route.type, 10.0, 10.0);
  image.zeros(route.first_label_at - 38);
  label(image, "Line");
  image.zeros(59).u32(route.from).u32(route.to).zeros(1);
  drawing_frame(image, route.second_type, 11.0, 11.0);
  image.zeros(route.second_label_at - 38);
  label(image, "Seg");
  image.zeros(54).u32(static_cast<std::uint32_t>(route.points.size()));
  for (const auto& point : route.points) image.f64(point[0]).f64(point[1]);
  image.zeros(16);
}

}  // namespace kelvane::tx::pwd_image
