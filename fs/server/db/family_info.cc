#include "fs/server/db/family_info.h"

namespace tyrn::fs {

void FamilyInfoBuilder::Init(const int* familyIds, int nFamilies) {
  heapFamilies_.reset();
  families_ = inlineFamilies_;
  if (nFamilies > kNumInlineFamilies) {
    heapFamilies_ = std::make_unique<Info[]>(static_cast<size_t>(nFamilies));
    families_ = heapFamilies_.get();
  }
  nFamilies_ = nFamilies;
  hint_ = 0;
  for (int i = 0; i < nFamilies; i++) {
    families_[i] = Info();
    families_[i].familyId = familyIds[i];
  }
}

FamilyInfoBuilder::Info* FamilyInfoBuilder::Find(int familyId) {
  for (int j = 0; j < nFamilies_; j++) {
    // The hint is at most nFamilies_, so one subtraction wraps it.
    int i = hint_ + j;
    if (i >= nFamilies_) i -= nFamilies_;
    if (families_[i].familyId == familyId) {
      hint_ = i + 1;
      return &families_[i];
    }
  }
  return nullptr;
}

}  // namespace tyrn::fs
