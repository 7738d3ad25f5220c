// Answers about the texts of one CGMES document kept by each text's address and length.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kelvane::tx {

// A document holds one text per property name, so while the document lives a name's address
// stands for the name. A slot chosen by the address holds the text last asked about there and its
// answer; another text in the same slot takes it over. `Slots`, a power of two, is the number of
// slots.
template <class Answer, std::size_t Slots>
class TextAddressCache {
  static_assert(std::has_single_bit(Slots));

 public:
  // The answer kept for `text`; when its slot holds another text, `answer_of(text)` is kept there
  // first. An empty text is kept like any other.
  template <class AnswerOf>
  Answer& answer(std::string_view text, AnswerOf&& answer_of) {
    const auto address = reinterpret_cast<std::uintptr_t>(text.data());
    Slot& slot = slots_[((address >> 3) ^ (address >> k_high_shift)) % Slots];
    if (slot.data != text.data() || slot.size != text.size()) slot = Slot{text.data(), text.size(), answer_of(text)};
    return slot.answer;
  }

 private:
  // The slot is picked by the address past its three lowest bits, with the bits above those that
  // pick it folded in.
  static constexpr unsigned k_high_shift = 3 + static_cast<unsigned>(std::countr_zero(Slots));

  struct Slot {
    const char* data = nullptr;
    std::size_t size = static_cast<std::size_t>(-1);  // no text's, so an unused slot holds none
    Answer answer{};
  };
  std::vector<Slot> slots_ = std::vector<Slot>(Slots);
};

}  // namespace kelvane::tx
