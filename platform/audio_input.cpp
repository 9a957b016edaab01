/*
 * Turns the status bits of an audio block into readable text, with known flags in table order and
 * leftover bits as one hexadecimal number. A status of 0x22 gives "input overflow, flags 0x20",
 * and 0 gives an empty text.
 */
#include "platform/audio_input.h"

#include <cstdio>
#include <utility>

namespace platform {

std::string audio_status_text(std::uint32_t status) {
  static const std::pair<std::uint32_t, const char*> names[] = {
      {AUDIO_INPUT_UNDERFLOW, "input underflow"},   {AUDIO_INPUT_OVERFLOW, "input overflow"},
      {AUDIO_OUTPUT_UNDERFLOW, "output underflow"}, {AUDIO_OUTPUT_OVERFLOW, "output overflow"},
      {AUDIO_PRIMING_OUTPUT, "priming output"},
  };
  std::string text;
  std::uint32_t known = 0;
  for (const auto& [flag, name] : names) {
    // Gathered for every entry, set or not, so that the remainder below holds only bits the table
    // does not name.
    known |= flag;
    if ((status & flag) == 0) continue;
    if (!text.empty()) text += ", ";
    text += name;
  }
  if ((status & ~known) != 0) {
    if (!text.empty()) text += ", ";
    char other[32];
    std::snprintf(other, sizeof other, "flags 0x%x", static_cast<unsigned>(status & ~known));
    text += other;
  }
  return text;
}

}  // namespace platform
