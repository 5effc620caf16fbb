// TEXTMODE.COM 40|80: sets the 40 x 25 or the 80 x 25 colour text mode through the BIOS (which
// also clears the screen), so that a test can run a program on a narrow console and put the
// screen back afterwards. Exit status 0, or 1 for any other argument.
#include <cstdint>
#include <string_view>

#include "dos/calls.h"
#include "tests/dos/helper_tail.h"

extern "C" int dosMain(const char* tail, unsigned length) {
  std::string_view rest(tail, length);
  const std::uint16_t columns = tarnwick::dos_test::parseNumber(tarnwick::dos_test::nextWord(rest));
  if (columns == 40) {
    tarnwick::dos::setVideoMode(1);
  } else if (columns == 80) {
    tarnwick::dos::setVideoMode(3);
  } else {
    return 1;
  }
  return tarnwick::dos::videoMode().columns == columns ? 0 : 1;
}
