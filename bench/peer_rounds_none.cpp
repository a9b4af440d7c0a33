// SPDX-License-Identifier: MIT
// A build without the other libraries: no rounds of theirs.
#include "peer_rounds.h"

namespace zrbench {

void listLibraries(Report&) {}
void libraryRounds(const Harness&, const BenchShape&, Report&) {}

}  // namespace zrbench
