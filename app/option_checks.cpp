// SPDX-FileCopyrightText: 2026 The piano-tuning developers
// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/option_checks.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "reading/string_reading.h"
#include "piano/keys.h"

namespace {

// Builds the command line's value checks on one pattern: a test that accepts or rejects the text,
// and a phrase that serves both as the check's name and inside the refusal. Most go through
// valueWhere(), which leaves the value as typed; wholeNumberIn() makes its own validator because
// it rewrites the value. allowedValues() later reads the phrase back from an option.
std::string refusal(const std::string& what, const std::string& value) {
  return "needs " + what + ", not '" + value + "'";
}

// Numbers in the words of the refusal: 400, 0.5, 66535 (no exponent, no trailing zeros).
std::string numberText(double value) {
  char text[32];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  // to_chars writes no terminating null, so the string is cut at the end it reports.
  return ec == std::errc() ? std::string(text, end) : std::to_string(value);
}

}  // namespace

CLI::Validator valueWhere(const std::string& what, std::function<bool(const std::string&)> fits) {
  // CLI11 takes an empty result as acceptance and any other text as the error.
  return CLI::Validator(
      [what, fits = std::move(fits)](std::string& value) { return fits(value) ? std::string() : refusal(what, value); },
      "", what);
}

CLI::Validator textValue(const std::string& what) {
  return valueWhere(what, [](const std::string& value) { return !value.empty(); });
}

CLI::Validator numberIn(double low, double high, const std::string& what) {
  const CLI::Range range(low, high);
  return valueWhere(what, [range](const std::string& value) {
    std::string text = value;
    double number = 0.0;
    // A NaN compares false with both ends, so the range alone would let it by.
    return range(text).empty() && CLI::detail::lexical_cast(value, number) && !std::isnan(number);
  });
}

CLI::Validator wholeNumberIn(long long low, long long high, const std::string& what) {
  const CLI::Range range(low, high);
  return CLI::Validator(
      [range, what](std::string& value) {
        long long number = 0;
        const char* end = value.data() + value.size();
        const auto [at, ec] = std::from_chars(value.data(), end, number);
        // from_chars stops at the first character that does not belong, so "12abc" parses as 12
        // with at short of end and is refused; a number too large for long long sets ec.
        if (value.empty() || ec != std::errc() || at != end) return refusal(what, value);
        std::string plain = std::to_string(number);
        // The range sees the decimal text, not what was typed: "010" is tested as 10.
        if (!range(plain).empty()) return refusal(what, value);
        value = std::move(plain);
        return std::string();
      },
      "", what);
}

CLI::Validator oneOf(const std::vector<std::string>& words) {
  std::string what;
  for (size_t i = 0; i < words.size(); ++i) {
    // Three words a, b and c give "'a', 'b' or 'c'"; a single word stands alone in its quotes.
    what += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + ("'" + words[i] + "'");
  }
  const CLI::Validator member = CLI::IsMember(words);
  return valueWhere(what, [member](const std::string& value) {
    std::string text = value;
    return member(text).empty();
  });
}

CLI::Validator a4Value() {
  // The phrase is made from the same two limits as the test, so the message follows when they
  // change.
  return numberIn(kReadingA4Lowest, kReadingA4Highest,
                  "a frequency from " + numberText(kReadingA4Lowest) + " to " + numberText(kReadingA4Highest) + " Hz");
}

CLI::Validator keyValue() {
  return valueWhere("a key from A0 to C8", [](const std::string& value) { return keyFromName(value).has_value(); });
}

std::string allowedValues(CLI::Option* option) {
  try {
    // Asked without a name, CLI11 hands back the option's first check and throws when it has none.
    return option->get_validator()->get_name();
  } catch (const CLI::OptionNotFound&) {
    return {};
  }
}
