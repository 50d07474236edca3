#pragma once

#include <string>

#include "tonvella/profiles/sensor.h"

namespace tonvella {

/// The built-in sensor for a camera make in lower case; Standard Camera for any other.
profiles::Sensor sensorForMake(const std::string& make);

/// The sensor itself or, with a warning, Standard Camera if it has too few curves to see colour.
profiles::Sensor usableSensor(const profiles::Sensor& sensor);

/// Standard Camera's curves are the CIE observer's, so the scan must be converted to XYZ for it. Every other sensor
/// takes the camera's own values.
bool isStandardCamera(const profiles::Sensor& sensor);

}  // namespace tonvella
