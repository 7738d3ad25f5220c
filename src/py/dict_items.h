// Dictionary setters: one key of a Python dict set to a library value converted on the way.
//
// Rows that are built in bulk take their keys from a `DictKeys` table: str objects made and
// interned once, on first use, and kept until the process ends, so no row makes or hashes its key
// texts again. Each setter gives true, or false with the interpreter's exception pending (the
// dictionary is then left without the entry). Values are made by the boundary's constructors,
// which panic when the interpreter cannot allocate them; absent optional values are stored as None.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "py/object_ref.h"
#include "py/python.h"

namespace kelvane::py {

// A fixed list of interned str objects made on first use and kept until the process ends: the
// texts of an enumeration's values, or the keys of a row.
template <std::size_t N>
class InternedTexts {
 public:
  explicit InternedTexts(const std::array<std::string_view, N>& texts);
  InternedTexts(const InternedTexts&) = delete;
  InternedTexts& operator=(const InternedTexts&) = delete;

  // Borrowed references.
  PyObject* operator[](std::size_t index) const noexcept { return texts_[index]; }
  PyObject* const* data() const noexcept { return texts_.data(); }
  static constexpr std::size_t size() noexcept { return N; }

 private:
  std::array<PyObject*, N> texts_{};
};

// The keys of a row, in order, with a dictionary holding every key mapped to None: rows start as
// its copy, which is sized for all their keys at once.
template <std::size_t N>
class DictKeys : public InternedTexts<N> {
 public:
  explicit DictKeys(const std::array<std::string_view, N>& names);
  PyObject* prototype() const noexcept { return prototype_; }

 private:
  PyObject* prototype_ = nullptr;
};

// A new interned str kept for the rest of the process (a borrowed reference).
PyObject* interned_text(std::string_view text);
// A new dictionary mapping each of `keys` to None, kept for the rest of the process.
PyObject* prototype_dict(std::span<PyObject* const> keys);

template <std::size_t N>
InternedTexts<N>::InternedTexts(const std::array<std::string_view, N>& texts) {
  for (std::size_t i = 0; i < N; ++i) texts_[i] = interned_text(texts[i]);
}

template <std::size_t N>
DictKeys<N>::DictKeys(const std::array<std::string_view, N>& names)
    : InternedTexts<N>(names), prototype_(prototype_dict(std::span<PyObject* const>(this->data(), N))) {}

bool set_object_item(PyObject* dict, PyObject* key, ObjectRef value);
bool set_str_item(PyObject* dict, PyObject* key, std::string_view value);
bool set_optional_str_item(PyObject* dict, PyObject* key, const std::optional<std::string>& value);
bool set_float_item(PyObject* dict, PyObject* key, double value);
bool set_optional_float_item(PyObject* dict, PyObject* key, std::optional<double> value);
bool set_int_item(PyObject* dict, PyObject* key, std::uint64_t value);
bool set_optional_int_item(PyObject* dict, PyObject* key, std::optional<std::uint64_t> value);
bool set_bool_item(PyObject* dict, PyObject* key, bool value);
// A list of int / of str, in order.
bool set_int_list_item(PyObject* dict, PyObject* key, std::span<const std::uint64_t> values);
bool set_str_list_item(PyObject* dict, PyObject* key, std::span<const std::string> values);

// One dictionary under construction whose entries go under the keys of a `DictKeys` table, one
// after another in the table's order. After the first failed insertion the rest are skipped and
// `finish` gives the empty result with that exception pending.
class DictRow {
 public:
  template <std::size_t N>
  explicit DictRow(const DictKeys<N>& keys) : keys_(keys.data()), count_(N), dict_(copy_of(keys.prototype())) {}

  DictRow& object(ObjectRef value);
  DictRow& str(std::string_view value);
  DictRow& optional_str(const std::optional<std::string>& value);
  DictRow& number(double value);
  DictRow& optional_number(std::optional<double> value);
  DictRow& integer(std::uint64_t value);
  DictRow& optional_integer(std::optional<std::uint64_t> value);
  DictRow& flag(bool value);
  // A borrowed object (an interned text) stored with a new reference.
  DictRow& shared(PyObject* value);

  // The dictionary, once every key of the table has been set; empty with the exception pending
  // when an insertion failed.
  ObjectRef finish();

 private:
  static ObjectRef copy_of(PyObject* prototype);
  PyObject* next_key();
  template <class Setter, class Value>
  DictRow& put(Setter setter, Value&& value);

  PyObject* const* keys_;
  std::size_t count_;
  std::size_t next_ = 0;
  bool failed_ = false;
  ObjectRef dict_;
};

}  // namespace kelvane::py
