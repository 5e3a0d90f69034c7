// SPDX-License-Identifier: MIT
// The cosines and sines of the remap's first quarter turn, stored.
#ifndef CART2POLAR_QUARTER_TURN_H
#define CART2POLAR_QUARTER_TURN_H

#include <array>
#include <cstddef>

namespace cart2polar {
namespace quarter_turn {

/// Angle steps in a quarter turn.
constexpr int steps = 64;

/// A value for each angle step of the first quarter turn, 0 to 63.
using table = std::array<float, steps>;

/// The cosine of angle step k of 256, cos(2 pi k / 256), for k from 0 to 64,
/// rounded to single precision. They are stored rather than worked out at
/// each call, so that the remap needs no maths library at run time and
/// samples the same cells whatever the platform's cosine gives. remap_test
/// checks the quarter's cosines and sines below against std::cos and
/// std::sin, taken in double precision and rounded once.
constexpr std::array<float, steps + 1> cosine_of_step = {
    0x1p+0f,        0x1.ffd886p-1f, 0x1.ff621ep-1f, 0x1.fe9cdap-1f, 0x1.fd88dap-1f,  // steps 0 to 4
    0x1.fc2648p-1f, 0x1.fa7558p-1f, 0x1.f8765p-1f,  0x1.f6297cp-1f, 0x1.f38f3ap-1f,  // steps 5 to 9
    0x1.f0a7fp-1f,  0x1.ed740ep-1f, 0x1.e9f416p-1f, 0x1.e6288ep-1f, 0x1.e2121p-1f,   // steps 10 to 14
    0x1.ddb13cp-1f, 0x1.d906bcp-1f, 0x1.d4134ep-1f, 0x1.ced7bp-1f,  0x1.c954b2p-1f,  // steps 15 to 19
    0x1.c38b3p-1f,  0x1.bd7c0ap-1f, 0x1.b72834p-1f, 0x1.b090a6p-1f, 0x1.a9b662p-1f,  // steps 20 to 24
    0x1.a29a7ap-1f, 0x1.9b3e04p-1f, 0x1.93a224p-1f, 0x1.8bc806p-1f, 0x1.83b0ep-1f,   // steps 25 to 29
    0x1.7b5df2p-1f, 0x1.72d084p-1f, 0x1.6a09e6p-1f, 0x1.610b76p-1f, 0x1.57d694p-1f,  // steps 30 to 34
    0x1.4e6cacp-1f, 0x1.44cf32p-1f, 0x1.3affa2p-1f, 0x1.30ff8p-1f,  0x1.26d054p-1f,  // steps 35 to 39
    0x1.1c73b4p-1f, 0x1.11eb36p-1f, 0x1.07387ap-1f, 0x1.f8ba4ep-2f, 0x1.e2b5d4p-2f,  // steps 40 to 44
    0x1.cc66eap-2f, 0x1.b5d1p-2f,   0x1.9ef794p-2f, 0x1.87de2ap-2f, 0x1.708854p-2f,  // steps 45 to 49
    0x1.58f9a8p-2f, 0x1.4135cap-2f, 0x1.294062p-2f, 0x1.111d26p-2f, 0x1.f19f98p-3f,  // steps 50 to 54
    0x1.c0b826p-3f, 0x1.8f8b84p-3f, 0x1.5e2144p-3f, 0x1.2c8106p-3f, 0x1.f564e6p-4f,  // steps 55 to 59
    0x1.917a6cp-4f, 0x1.2d520ap-4f, 0x1.91f66p-5f,  0x1.92156p-6f,  0x0p+0f,         // steps 60 to 64
};

/// The first quarter turn's cosines, or its sines: the sine of step k is the
/// cosine of step 64 - k.
constexpr table first_quarter(bool sine) {
  table values{};
  for (int k = 0; k < steps; ++k) {
    values[static_cast<std::size_t>(k)] = cosine_of_step[static_cast<std::size_t>(sine ? steps - k : k)];
  }
  return values;
}

constexpr table cosines = first_quarter(false);
constexpr table sines = first_quarter(true);

}  // namespace quarter_turn
}  // namespace cart2polar

#endif  // CART2POLAR_QUARTER_TURN_H
