#pragma once

#include <string>

namespace tonvella {

/// Whatever locale the host has set, only A to Z change, so UTF-8 stays whole.
inline std::string asciiLowercase(std::string text) {
  for (char& letter : text) {
    if (letter >= 'A' && letter <= 'Z') letter += 'a' - 'A';
  }
  return text;
}

}  // namespace tonvella
