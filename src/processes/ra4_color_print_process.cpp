/*
 * Prints a colour negative in simulation, by preparing the matrices, tables and numbers of one
 * render program. The light and sensor in the settings select a spectral estimator, whose table
 * from scan to spectrum is reduced to one from scan to the exposure of the paper's three layers.
 * That table is shared through a static map keyed by estimator. Setting up the renderer joins it
 * to the exposure gain, the filter balance and the paper's own print table, so exposure, filters,
 * contrast and brightness can change without a new table.
 */
#include "tonvella/processes/ra4_color_print_process.h"

#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#include "color_math.h"
#include "common_fields.h"
#include "enlarger.h"
#include "legacy_program.h"
#include "scan_sensor.h"
#include "tonvella/processes/print_medium.h"
#include "tonvella/profiles/spectral_estimator.h"
#include "tonvella/profiles/system_profile_registry.h"

namespace tonvella {
namespace {

const PrintMedium& paper() { return builtInPrintMedia().front(); }

profiles::Illuminant defaultLight() {
  return profiles::SystemProfileRegistry::instance()->getIlluminant(profiles::ids::incandescentD50);
}

/// Processes that need no light store an empty one, which arrives here when only the class of their settings changes.
profiles::Illuminant usableLight(const profiles::Illuminant& light) {
  return light.id.empty() && light.isEmpty() ? defaultLight() : light;
}

// The light and the layers' sensitivities are multiplied once, outside the lambda, which leaves a
// spectrum lookup and three dot products for each node. The axes end at the same log2 responses as
// the estimator's own table, so no lookup falls outside the range for which that was filled.
LUT3D buildInputLUT(const TriColorSpectralEstimator& estimator) {
  const Spectrum light = enlarger::exposingLight() * paper().exposureScale();
  const SpectrumTriple layerResponses = perChannel([&](int c) { return paper().sensitivities[c] * light; });
  return tabulate(64, estimator.logDarkResponses, estimator.logWhiteResponses, [&](const Vector3& scan) {
    Spectrum negative;
    estimator.spectrumLUT.lookup(scan, negative);
    return perChannel([&](int c) { return dot(layerResponses[c], negative); });
  });
}

/// There is one estimator for all profiles with the same contents, and one table for each estimator that the cache
/// still keeps: the tables hold no estimator alive.
LUT3D sharedInputLUT(const profiles::Illuminant& illuminant, const profiles::Sensor& sensor) {
  static const profiles::TriColorDyeMedium negativeDyeMedium;
  static std::mutex mutex;
  // Ordering by owner keeps a key's place in the map after its estimator has died, which ordering
  // by the pointer's current value could not. It also lets a shared pointer be looked up directly.
  static std::map<std::weak_ptr<const TriColorSpectralEstimator>, LUT3D, std::owner_less<>> tables;

  const auto estimator =
      TriColorSpectralEstimatorCache::instance().getSpectralEstimator(illuminant, sensor, negativeDyeMedium);
  // Held while a missing table is built, so that a second caller with the same estimator waits for
  // it and doesn't build its own. The result is made before the lock is released, because a later
  // call may erase the entry.
  const std::lock_guard lock(mutex);
  // The entry wanted now can't be among those erased, since the local pointer keeps its estimator
  // alive.
  std::erase_if(tables, [](const auto& table) { return table.first.expired(); });
  auto found = tables.find(estimator);
  if (found == tables.end()) found = tables.emplace(estimator, buildInputLUT(*estimator)).first;
  return found->second;
}

/// Each layer's share of the filtered light. The shares sum to 1, so filtering leaves the overall exposure alone.
Matrix3 colorBalance(const Spectrum& filteredLight) {
  const SpectrumTriple& layers = paper().sensitivities;
  // Dividing by a layer's total sensitivity makes the layers comparable: a flat light of 1 gives 1
  // for each, and so a third each as shares. If 0.8, 0.4 and 0.4 get through, the sum is 1.6 and
  // the shares are 0.5, 0.25 and 0.25.
  const Vector3 passed = perChannel([&](int c) { return dot(filteredLight, layers[c]) / layers[c].sum(); });
  return diagonalMatrix3(scaled(passed, 1 / (passed[0] + passed[1] + passed[2])));
}

}  // namespace

RA4ColorPrintProcess::RA4ColorPrintProcess()
    : Process({
          common_fields::exposure(),
          {"yellowFilter", FieldId::tempOrYellow, -100, 1600, 100, 5, 50},
          {"magentaFilter", FieldId::tintOrMagenta, -100, 1600, 100, 5, 50},
          common_fields::contrast(),
          common_fields::brightness(),
      }) {
  sensor = profiles::SystemProfileRegistry::instance()->getSensor(profiles::ids::standardCamera);
  illuminant = defaultLight();
}

FieldValues RA4ColorPrintProcess::getInitialFieldValues(const ImageFormat& /*format*/) const {
  return {{"contrast", 0}, {"brightness", 0}};
}

std::vector<std::string> RA4ColorPrintProcess::getAutoAdjustFields(const ImageFormat& /*format*/) const {
  return {"exposure", "yellowFilter", "magentaFilter"};
}

const RA4ColorPrintProcess::ScanModel& RA4ColorPrintProcess::scanModel() {
  return lastScanModel.get(illuminant.spectralDistribution, sensor.id, sensor.spectralSensitivities, [this] {
    // The fallback comes first, because the choice between XYZ and camera values must follow the
    // sensor that the table is really built for. Both fallbacks work on copies and leave the
    // settings as they were.
    const profiles::Sensor camera = usableSensor(sensor);
    return ScanModel{isStandardCamera(camera), sharedInputLUT(usableLight(illuminant), camera)};
  });
}

Matrix3 RA4ColorPrintProcess::scanToTableInput(const ImageFormat& format, const ScanModel& scan) {
  // Exposure counts in stops: raising the field by 1 doubles the gain.
  const Matrix3 gain = gainMatrix(std::exp2(getFieldValue("exposure") - scan.inputLUT.maximums[1]));
  return scan.takesXYZ ? multiplyMatrix3(gain, colorRecord(format, d50WhiteXY).cameraToXYZMatrix()) : gain;
}

// The estimator can throw for a light or sensor it can't use. Asking for the scan model first
// means that this happens before the renderer has been touched.
void RA4ColorPrintProcess::setUpRenderer(const ImageFormat& format, GLRenderer& renderer) {
  const ScanModel& scan = scanModel();
  const Spectrum filteredLight = enlarger::filtration(getFieldValue("magentaFilter"), getFieldValue("yellowFilter"));
  const LegacyProgram program{.toWorkingSpace = scanToTableInput(format, scan),
                              .input = {scan.inputLUT, ColorSpace::GenericLogRGB},
                              .colorBalance = colorBalance(filteredLight),
                              .toXYZ = {paper().printLUT, ColorSpace::GenericLogRGB},
                              .brightness = getFieldValue("brightness"),
                              .contrast = outputContrast()};
  prepareRenderer(format, renderer, LegacyProgram::name);
  setPrePasses(renderer);
  program.sendTo(renderer);
}

}  // namespace tonvella
