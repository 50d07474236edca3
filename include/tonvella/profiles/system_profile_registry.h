#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tonvella/profiles/color_negative_film.h"
#include "tonvella/profiles/illuminant.h"
#include "tonvella/profiles/sensor.h"

namespace tonvella::profiles {

/// Process files hold these texts, so the two that are too short for a UUID stay as they are.
namespace ids {

inline constexpr const char* standardCamera = "dbcf9c7-aeae-4874-b816-a9f50d2116cb";  // short
inline constexpr const char* canonCamera = "7cca527a-0f88-4dbe-a996-88bb4c8f19e7";
inline constexpr const char* nikonCamera = "cd52dbe8-2a0f-414a-8669-170b5ef0a9d7";
inline constexpr const char* sonyCamera = "7f2d4fc9-8191-4a7d-8af7-606f75915219";
inline constexpr const char* fujiCamera = "ac258a45-6eec-4e5f-9194-aeded4519cba";
inline constexpr const char* pentaxCamera = "d9fec660-512c-4cde-87be-0f572d18c2f7";
inline constexpr const char* iPhoneCamera = "2fa888d6-26a3-43f9-b0bb-1c878f6dbcf1";

inline constexpr const char* incandescentD50 = "59c2bdbe-e76c-459b-91fa-a0d8d0883260";
inline constexpr const char* incandescentD65 = "d8814913-4aff-4f5a-97ab-3559833c6225";
inline constexpr const char* negativeSupplyCRI95 = "4312c0e3-3017-4294-8a3a-5c0a59010cb2";
inline constexpr const char* negativeSupplyCRI99 = "b79591d1-d1f6-49ad-bf1c-4e0155c2c9de";
inline constexpr const char* lowCRILED = "b33ca8b6-aa67-4513-80b0-239867013d74";
inline constexpr const char* warmIncandescent = "9137f095-474f-4769-bb51-71cec4472341";
inline constexpr const char* rgbLEDScreen = "fb0a859c-6c73-4994-86b7-7ecf277bb178";
inline constexpr const char* fluorescent = "fcba71e6-2112-4f7c-932d-d642d6b7f0";  // short

inline constexpr const char* kodakGold200 = "024558a2-487c-49d1-ba06-dfb33a2d5831";
inline constexpr const char* kodakPortra400 = "58a46088-7cba-40f9-bd6d-fb16d614ac61";
inline constexpr const char* kodakPortra160 = "e0443d08-b148-48ce-bb5b-1b5a30d878bd";
inline constexpr const char* kodakEktar100 = "baa9e2f7-57a7-4d34-a626-4427619214b3";
inline constexpr const char* kodakVision50D = "f733c81a-bd91-43fa-99f2-7be7161e9be9";
inline constexpr const char* kodakVision500T = "b4b98b52-1489-4985-9db3-a2be9e49a29e";
inline constexpr const char* fujicolorC200 = "0f25b5ac-b0d6-4d9e-a6f8-bcefeeb8f08a";
inline constexpr const char* fujiSuperia200 = "81a32b33-42b0-4f00-9bfb-56e36987487e";
inline constexpr const char* cinestill800T = "119f2266-071a-4812-b294-f9350d4c4eb5";

}  // namespace ids

/// The profiles that ship with the engine. It never changes, so any thread may read it.
class SystemProfileRegistry {
 public:
  /// The first call builds the registry, which calibrates its films.
  static std::shared_ptr<const SystemProfileRegistry> instance();

  /// For an unknown identifier these print a warning and give Incandescent D50, Standard Camera and Kodak Gold 200.
  Illuminant getIlluminant(const std::string& id) const;
  Sensor getSensor(const std::string& id) const;
  ColorNegativeFilm getColorNegativeFilm(const std::string& id) const;

 private:
  SystemProfileRegistry();

  std::vector<Illuminant> illuminants;
  std::vector<Sensor> sensors;
  std::vector<ColorNegativeFilm> films;
};

}  // namespace tonvella::profiles
