// model.cpp: the tests that tell the models apart, in the order they are made.
#include "hw/model.h"

namespace nvburn::hw {

ChipVariant identify_variant(ModelBytes bytes) {
  const unsigned h = bytes.high & 0x7C;
  const bool l7 = bytes.low & 0x80, l6 = bytes.low & 0x40;
  if (h == 0x7C && !l7) return ChipVariant::Model5176;
  if (h == 0x78 && !l7) return ChipVariant::Model5170BPci;
  if (h == 0x74 && !l7 && !l6) return ChipVariant::Model5170CPci;
  if (h == 0x74 && l7 && !l6) return ChipVariant::Model5170CPlusPci;
  if ((h == 0x78 && l7 && !l6) || (h == 0x74 && !l7 && l6)) return ChipVariant::Model5140;
  if (h == 0x74 && l7 && l6) return ChipVariant::Model5141;
  if (h == 0x70) return ChipVariant::Model5170A;
  return ChipVariant::Model5170;
}

}  // namespace nvburn::hw
