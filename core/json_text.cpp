#include "core/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace {

void append(std::string& out, const nlohmann::ordered_json& value, NumberText number) {
  switch (value.type()) {
    case nlohmann::ordered_json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, member] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += nlohmann::ordered_json(key).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        out += ": ";
        append(out, member, number);
      }
      out += '}';
      return;
    }
    case nlohmann::ordered_json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        append(out, element, number);
      }
      out += ']';
      return;
    }
    case nlohmann::ordered_json::value_t::number_float:
      out += number(value.get<double>());
      return;
    default:
      out += value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      return;
  }
}

}  // namespace

std::string shortestNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  const auto [end, ec] = std::to_chars(text, text + sizeof text, value);
  return std::string(text, end);
}

std::string roundTripNumber(double value) {
  if (!std::isfinite(value)) return "null";
  return nlohmann::json(value).dump();
}

std::string fourDecimals(double value) {
  if (!std::isfinite(value)) return "null";
  char text[400];  // %.4f of the largest double has 309 digits before the point
  std::snprintf(text, sizeof text, "%.4f", value);
  return text;
}

std::string jsonLine(const nlohmann::ordered_json& value, NumberText number) {
  std::string out;
  append(out, value, number);
  return out;
}
