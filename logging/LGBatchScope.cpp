#include "logging/LGBatchScope.h"

#include <unistd.h>

#include <utility>

namespace {

thread_local LGBatchScope* innermost = nullptr;

}  // namespace

LGBatchScope::LGBatchScope() : outer_(innermost) { innermost = this; }

LGBatchScope::~LGBatchScope() {
    innermost = outer_;
    for (auto& block : deferred_) {
        // A failing block must not take the hub down, as a failing logger does not.
        try {
            block();
        } catch (...) {
            static constexpr char kText[] = "LGLog: a logger failed at the end of a batch\n";
            [[maybe_unused]] auto written = ::write(STDERR_FILENO, kText, sizeof kText - 1);
        }
    }
}

bool LGBatchScope::deferToEnd(std::function<void()> block) {
    if (innermost == nullptr) return false;
    innermost->deferred_.push_back(std::move(block));
    return true;
}
