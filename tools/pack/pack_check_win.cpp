// melvox-pack.exe check: the checker fetches over libcurl, which the Windows builder does
// not carry; it says so and fails, rather than pass a release it did not look at.
#include "pack_check.h"

#include <cstdio>

int Check(int, char**) {
  std::fprintf(stderr, "melvox-pack: check runs in the Linux melvox-pack (it fetches with libcurl); "
                       "nothing was checked\n");
  return 2;
}
