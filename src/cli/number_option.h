// Whole-number options. Every numeric option of every command is added through
// AddWholeNumberOption, so that a value that is not a whole number, or is out of the option's
// range, is refused with one message: "--jobs takes a whole number from 1 to 256".
#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <system_error>
#include <utility>

#include <CLI/CLI.hpp>

namespace binrepack::cli {

// The highest palette number an option takes: the console's video memory (1024 x 512 units of
// 16 bits) holds at most 32768 palettes of 16 colours, numbered from 0.
constexpr int64_t kMaxPaletteNumber = 32767;

// A refused value. Its own kind of parse error, so that its message is the whole line (CLI11
// puts the option's name before the message of a failed check).
class NumberOptionError : public CLI::ParseError {
 public:
  explicit NumberOptionError(std::string message)
      : CLI::ParseError("NumberOptionError", std::move(message), CLI::ExitCodes::ValidationError) {}
};

// "--jobs takes a whole number from 1 to 256"
inline std::string WholeNumberRule(const std::string& option, int64_t low, int64_t high) {
  return option + " takes a whole number from " + std::to_string(low) + " to " +
         std::to_string(high);
}

// Adds an option whose value is a whole number from `low` to `high`, written in decimal digits
// alone (no sign, point, spaces or other base).
template <class Value>
CLI::Option* AddWholeNumberOption(CLI::App* command, const std::string& names, Value& value,
                                  const std::string& help, int64_t low, int64_t high) {
  CLI::Option* option = command->add_option(names, value, help);
  const std::string rule = WholeNumberRule(option->get_name(), low, high);
  option->check(CLI::Validator(
      [rule, low, high](std::string& text) -> std::string {
        const char* const end = text.data() + text.size();
        int64_t number = 0;
        const bool digits =
            !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        const auto parsed = std::from_chars(text.data(), end, number);
        if (!digits || parsed.ec != std::errc() || parsed.ptr != end || number < low ||
            number > high) {
          throw NumberOptionError(rule + " (given: \"" + text + "\")");
        }
        return {};
      },
      std::to_string(low) + "-" + std::to_string(high)));
  return option;
}

}  // namespace binrepack::cli
