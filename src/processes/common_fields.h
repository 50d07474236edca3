/*
 * Describes the adjustable fields that processes list in their constructors, so that a field has
 * the same name, id, range and steps wherever it is used. The names also serve as keys in
 * `fieldValues` and in the stored JSON, so renaming one cuts it off from values already saved.
 */
#pragma once

#include "tonvella/processes/process.h"

// The fields that several processes have.
namespace tonvella::common_fields {

inline FieldDescription exposure() { return {"exposure", FieldId::exposure, -5, 5, 0, 0.1, 1}; }
inline FieldDescription contrast() { return {"contrast", FieldId::contrast, -1, 1, 0, 0.1, 1}; }
inline FieldDescription brightness() { return {"brightness", FieldId::brightness, -1, 1, 0, 0.1, 1}; }
inline FieldDescription denoising() { return {"denoising", FieldId::denoising, 0, 1, 0.08, 0.01, 0.05}; }
inline FieldDescription highlightRecovery() { return {"highlightRecovery", FieldId::other, 0, 1, 0, 0.01, 0.1}; }
inline FieldDescription shadowRecovery() { return {"shadowRecovery", FieldId::other, 0, 1, 0, 0.01, 0.1}; }

// The default is the caller's choice: the digital process passes 1, the 2023 colour negative
// process 0.2.
inline FieldDescription sharpening(double defaultValue) {
  return {"sharpening", FieldId::sharpening, 0, 2, defaultValue, 0.01, 0.05};
}

inline FieldDescription scanningFlareCorrection(double defaultValue) {
  return {"scanningFlareCorrection", FieldId::other, 0, 0.05, defaultValue, 0.001, 0.005};
}

}  // namespace tonvella::common_fields
