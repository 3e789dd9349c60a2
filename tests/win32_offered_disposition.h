// Which of the two ways of deleting the system offers: asked directly, the
// same way by the unit tests of both deletion branches and by the end-to-end
// test that shows which one the shipped program took. Windows only.
#pragma once

#include <string>

namespace nuvra {

enum class OfferedDisposition { Extended, Classic };

// Asks the system on a new file of the caller's own in `folder` (a path
// CreateFileW takes): does it take the extended disposition
// (FileDispositionInfoEx, POSIX semantics) there? The file is gone
// afterwards, whatever the answer.
//
// Inside a test, also states the answer: on standard output and as the
// test's property "offered_disposition". And where the run says which answer
// it is there for (NUVRA_DISPOSITION_OFFERED, "extended" or "classic", set
// for each Wine by scripts/wine-env.sh), fails the test unless the system
// gave that one, so that a run meant for one branch cannot pass on the other.
OfferedDisposition probeOfferedDisposition(const std::wstring& folder);

}  // namespace nuvra
