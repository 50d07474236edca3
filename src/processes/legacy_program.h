#pragma once

#include "tonvella/render/gl_renderer.h"

namespace tonvella {

/// The stages of the program that the digital, RA-4 and variable-contrast processes share, in the order in which a
/// colour meets them. All are sent every time, so that nothing is left over from the process that drew before.
struct LegacyProgram {
  static constexpr const char* name = "renderer.legacy";

  struct Table {
    LUT3D lut{};                            ///< skipped if empty
    ColorSpace encoding = ColorSpace::XYZ;  ///< of the table's axes
  };

  Matrix3 toWorkingSpace = identityMatrix3;
  Table input{};
  Matrix3 colorBalance = identityMatrix3;
  Table toXYZ{};
  double brightness = 0;
  double contrast = 0.5;

  void sendTo(GLRenderer& renderer) const;
};

}  // namespace tonvella
