/*
 * Chooses the sensor profile through which a scan is interpreted, with Standard Camera as the
 * common fallback.
 */
#include "scan_sensor.h"

#include <map>

#include "tonvella/profiles/system_profile_registry.h"

namespace tonvella {

namespace ids = profiles::ids;
using profiles::SystemProfileRegistry;

profiles::Sensor sensorForMake(const std::string& make) {
  // The match is exact, so "Sony" with a capital is not found and gets Standard Camera.
  static const std::map<std::string, const char*> idOfMake{{"sony", ids::sonyCamera},     {"nikon", ids::nikonCamera},
                                                           {"canon", ids::canonCamera},   {"fujifilm", ids::fujiCamera},
                                                           {"pentax", ids::pentaxCamera}, {"apple", ids::iPhoneCamera}};
  const auto known = idOfMake.find(make);
  return SystemProfileRegistry::instance()->getSensor(known == idOfMake.end() ? ids::standardCamera : known->second);
}

profiles::Sensor usableSensor(const profiles::Sensor& sensor) {
  // The estimator's constructor throws for fewer than three curves, so a stored sensor has to pass
  // through here first. Extra curves do no harm: responses come from the first three.
  if (sensor.spectralSensitivities.size() >= 3) return sensor;
  printLine("Warning: sensor profile \"", sensor.name, "\" has fewer than three curves, using Standard Camera");
  return SystemProfileRegistry::instance()->getSensor(ids::standardCamera);
}

// Only the id counts, not the curves.
bool isStandardCamera(const profiles::Sensor& sensor) { return sensor.id == ids::standardCamera; }

}  // namespace tonvella
