#pragma once

// The request codes of DeviceIoControl and the write outcomes a later
// request reads back. The host, its tools and the tests use these names; the
// numbers are the device's interface and appear nowhere else.

namespace xk83t {

enum ControlCode : int {
    // Register writes. The request sets the exchange state to its own code,
    // so the next reply is judged as the write's echo.
    kControlSingleWrite = 206,
    kControlMultipleWrite = 210,
    // The host's own requests, checked here and passed on unchanged: 310
    // always carries a JSON body, 320 only outside alarm mode 1.
    kControlHostRequest = 310,
    kControlHostRequestUnlessMode1 = 320,
    // The display document as its compact text, or the address of the live
    // document.
    kControlDocumentText = 801,
    kControlDocumentAddress = 803,
};

// What a register write came to, answered in 4 bytes by any code the device
// does not handle itself.
enum WriteOutcome : int {
    kWritePending = -1,  // none yet, or the reply is outstanding
    kWriteEchoed = 1,    // the reply confirmed the write
    kWriteMismatch = 3,  // the reply did not match
};

}  // namespace xk83t
