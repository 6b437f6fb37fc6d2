#pragma once
// File permissions as a user without privileges meets them, even in a suite that runs as root:
// the capabilities that override them leave the calling thread's effective set while this is
// alive (and come back after), and threads started meanwhile inherit that. So create inside its
// scope whatever must meet the permissions (a test app, whose workers start with its calls). A
// suite that is not root has nothing to lower.
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace corvanta::testing {

class WithoutAccessOverride {
public:
    WithoutAccessOverride() {
        ok_ = ::syscall(SYS_capget, &header_, saved_) == 0;
        if (!ok_) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        for (unsigned cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) lowered[cap / 32].effective &= ~(1u << (cap % 32));
        ok_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutAccessOverride() {
        if (ok_) (void)::syscall(SYS_capset, &header_, saved_);
    }
    WithoutAccessOverride(const WithoutAccessOverride&) = delete;
    WithoutAccessOverride& operator=(const WithoutAccessOverride&) = delete;
    // False when the capabilities could not be read or lowered.
    bool ok() const { return ok_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool ok_ = false;
};

}  // namespace corvanta::testing
