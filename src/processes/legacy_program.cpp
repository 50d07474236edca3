/*
 * Hands the stages to the renderer, tables first and then uniforms. Encodings travel as the
 * integer values of `ColorSpace`, so renumbering that enum changes what the program receives. The
 * program must have been selected before, as `DigitalProcess::setUpRenderer` does through
 * `prepareRenderer`.
 */
#include "legacy_program.h"

#include "uniforms.h"

namespace tonvella {

void LegacyProgram::sendTo(GLRenderer& renderer) const {
  renderer.setLUT("inputLUT", input.lut);
  renderer.setLUT("workingColorSpaceToXYZLUT", toXYZ.lut);
  setUniforms(renderer, {{"inputColorSpaceToWorkingColorSpaceMatrix", toWorkingSpace},
                         {"inputLUT_inputColorSpace", static_cast<int>(input.encoding)},
                         {"colorBalanceMultiplierMatrix", colorBalance},
                         {"workingColorSpaceToXYZLUT_inputColorSpace", static_cast<int>(toXYZ.encoding)},
                         {"outputBrightness", brightness},
                         {"outputContrast", contrast}});
}

}  // namespace tonvella
