// How trace arguments are recorded. Each argument is taken by its real type:
// text (C strings, std::string, std::string_view) goes into a string slot,
// every integer, enumeration, bool or pointer into one 64-bit word, and a
// float or double into one word holding the bits of the double. An entry
// with floating-point numbers carries a mask word saying which numbers they
// are (TracePattern::kFloatMask). Other types are refused at compile time, so
// a call never records a value it cannot print safely.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "fs/common/trace/trace_entry.h"

namespace tyrn::fs {

// One captured argument. A string keeps its pointer (null prints "(nil)")
// and, for a view, its length; it is copied into its slot by the trace call.
struct TraceArg {
  bool isString;
  uint64_t num;
  const char* str;
  size_t len;            // kNulTerminated for C strings
  bool isFloat = false;  // num holds the bits of a double
};

inline constexpr size_t kNulTerminated = static_cast<size_t>(-1);
inline constexpr uint8_t kBadTraceShape = 0xFF;

namespace trace_internal {

template <class T>
inline constexpr bool kIsText =
    std::is_same_v<T, const char*> || std::is_same_v<T, char*> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, std::string_view> || std::is_same_v<T, std::nullptr_t>;

template <class T>
inline constexpr bool kIsFloat = std::is_floating_point_v<T>;

template <class T>
inline constexpr bool kIsWord = std::is_integral_v<T> || std::is_enum_v<T> || kIsFloat<T> ||
                                (std::is_pointer_v<T> && !kIsText<T>);

template <class T>
using Decayed = std::decay_t<T>;

// The pattern of a call shape, or kBadTraceShape. Numbers-only calls take up
// to 16 numbers; one or two strings may come first or last around up to 16
// numbers; three or four strings stand alone.
template <size_t N>
constexpr uint8_t ShapeOf(const std::array<bool, N>& isString) {
  size_t strings = 0, leadingStrings = 0;
  for (bool s : isString) strings += s ? 1 : 0;
  while (leadingStrings < N && isString[leadingStrings]) leadingStrings++;
  size_t numbers = N - strings;
  if (numbers > TracePattern::kMaxNumbers) return kBadTraceShape;
  if (strings == 0) return static_cast<uint8_t>(numbers);
  if (leadingStrings == strings) {  // strings first
    if (strings == 1) return TracePattern::kStrNums;
    if (strings == 2) return TracePattern::kStrStrNums;
    if (strings == 3 && numbers == 0) return TracePattern::kThreeStrs;
    if (strings == 4 && numbers == 0) return TracePattern::kFourStrs;
    return kBadTraceShape;
  }
  bool stringsLast = true;
  for (size_t i = numbers; i < N; i++) stringsLast = stringsLast && isString[i];
  if (!stringsLast) return kBadTraceShape;
  if (strings == 1) return TracePattern::kNumsStr;
  if (strings == 2) return TracePattern::kNumsStrStr;
  return kBadTraceShape;
}

// The shape's pattern, with kFloatMask when a number is floating-point.
template <size_t N>
constexpr uint8_t PatternOf(const std::array<bool, N>& isString,
                            const std::array<bool, N>& isFloat) {
  uint8_t shape = ShapeOf(isString);
  bool floats = false;
  for (bool f : isFloat) floats = floats || f;
  return shape == kBadTraceShape || !floats
             ? shape
             : static_cast<uint8_t>(shape | TracePattern::kFloatMask);
}

}  // namespace trace_internal

template <class... Args>
constexpr uint8_t TracePatternOf() {
  return trace_internal::PatternOf(
      std::array<bool, sizeof...(Args)>{trace_internal::kIsText<trace_internal::Decayed<Args>>...},
      std::array<bool, sizeof...(Args)>{
          trace_internal::kIsFloat<trace_internal::Decayed<Args>>...});
}

template <class T>
TraceArg CaptureTraceArg(const T& v) {
  using D = trace_internal::Decayed<T>;
  static_assert(trace_internal::kIsText<D> || trace_internal::kIsWord<D>,
                "a trace argument is text, a number, an enumeration, a bool or a pointer");
  if constexpr (std::is_same_v<D, std::string> || std::is_same_v<D, std::string_view>) {
    return {true, 0, v.data(), v.size()};
  } else if constexpr (std::is_same_v<D, std::nullptr_t>) {
    return {true, 0, nullptr, kNulTerminated};
  } else if constexpr (trace_internal::kIsText<D>) {
    return {true, 0, v, kNulTerminated};
  } else if constexpr (std::is_pointer_v<D>) {
    return {false, reinterpret_cast<uint64_t>(v), nullptr, 0};
  } else if constexpr (trace_internal::kIsFloat<D>) {
    return {false, std::bit_cast<uint64_t>(static_cast<double>(v)), nullptr, 0, true};
  } else if constexpr (std::is_enum_v<D>) {
    return {false, static_cast<uint64_t>(static_cast<std::underlying_type_t<D>>(v)), nullptr, 0};
  } else {
    return {false, static_cast<uint64_t>(v), nullptr, 0};  // signed values sign-extend
  }
}

}  // namespace tyrn::fs
