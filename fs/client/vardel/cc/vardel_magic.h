// The base of every streams object that the C interface hands out as a
// handle. The magic tells the handle kinds apart; a destroyed object reads
// 0, so that a handle used after its destroy call is refused rather than
// followed.
#pragma once

#include <cstdint>

namespace tyrn::fs {

inline constexpr int32_t kVardelConfigMagic = 0x11111111;
inline constexpr int32_t kVardelTopicFeedMagic = 0x22222222;
inline constexpr int32_t kVardelListenerMagic = 0x33333333;
inline constexpr int32_t kVardelConsumerRecordMagic = 0x44444444;
inline constexpr int32_t kVardelProducerMagic = 0x55555555;
inline constexpr int32_t kVardelProducerRecordMagic = 0x66666666;
inline constexpr int32_t kVardelAdminMagic = 0;

class VardelMagic {
 public:
  explicit VardelMagic(int32_t magic) : magic_(magic) {}
  virtual ~VardelMagic() { magic_ = 0; }
  VardelMagic(const VardelMagic&) = default;
  VardelMagic& operator=(const VardelMagic&) = default;

  int32_t magic_;
};

}  // namespace tyrn::fs
