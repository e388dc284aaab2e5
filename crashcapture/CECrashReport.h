#pragma once

// A crash report file decoded into its records (CECrashReportInfo.h). Built once from the
// file's bytes, then immutable: shared as shared_ptr<const CECrashReport>, readable on any
// thread. The unpacked message stays with the report for its whole life.
//
// Example:
//   pf::ErrorPtr error;
//   auto report = RPTCECrashReport::initWithData(bytes, &error);
//   if (report) use(report->signalInfo()->name());  // "SIGSEGV"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crashcapture/CECrashReportInfo.h"
#include "platform/Error.h"

struct Cecrash__CrashReport;

namespace cecrash {

// The report's incident identifier.
struct CECrashReportUUID {
    std::array<std::uint8_t, 16> bytes{};

    // Upper-case hexadecimal in the groups 8-4-4-4-12.
    std::string canonicalString() const;
    friend bool operator==(const CECrashReportUUID&, const CECrashReportUUID&) = default;
};

template <class I>
class CECrashReport {
public:
    using Threads = std::vector<std::shared_ptr<const CECrashReportThreadInfo<I>>>;
    using Images = std::vector<std::shared_ptr<const CECrashReportBinaryImageInfo<I>>>;

    // Decodes a report file (the "cecrash" header, version 1, one message). Returns null and
    // sets *error (when given) to code 2 of the engine's domain with the first problem found;
    // nothing partly decoded is ever returned.
    [[nodiscard]] static std::shared_ptr<const CECrashReport> initWithData(
        std::span<const std::uint8_t> data, pf::ErrorPtr* error);

    CECrashReport(const CECrashReport&) = delete;
    CECrashReport& operator=(const CECrashReport&) = delete;

    const std::shared_ptr<const CECrashReportSystemInfo<I>>& systemInfo() const {
        return systemInfo_;
    }
    bool hasMachineInfo() const { return machineInfo_ != nullptr; }
    const std::shared_ptr<const CECrashReportMachineInfo<I>>& machineInfo() const {
        return machineInfo_;
    }
    const std::shared_ptr<const CECrashReportApplicationInfo<I>>& applicationInfo() const {
        return applicationInfo_;
    }
    bool hasProcessInfo() const { return processInfo_ != nullptr; }
    const std::shared_ptr<const CECrashReportProcessInfo<I>>& processInfo() const {
        return processInfo_;
    }
    const std::shared_ptr<const CECrashReportSignalInfo<I>>& signalInfo() const {
        return signalInfo_;
    }
    // Null unless the crash came as a Mach exception.
    const std::shared_ptr<const CECrashReportMachExceptionInfo<I>>& machExceptionInfo() const {
        return machExceptionInfo_;
    }
    // In the order the report stores them.
    const Threads& threads() const { return threads_; }
    // In the order the report stores them (not sorted).
    const Images& images() const { return images_; }
    bool hasExceptionInfo() const { return exceptionInfo_ != nullptr; }
    const std::shared_ptr<const CECrashReportExceptionInfo<I>>& exceptionInfo() const {
        return exceptionInfo_;
    }
    // Nothing when the report carries no identifier.
    const std::optional<CECrashReportUUID>& uuidRef() const { return uuid_; }

    // Returns the first image, in report order, with base <= address < base + size, or null.
    std::shared_ptr<const CECrashReportBinaryImageInfo<I>> imageForAddress(
        std::uint64_t address) const;

private:
    struct Passkey {};

public:
    explicit CECrashReport(Passkey) {}

private:
    using Message = Cecrash__CrashReport;

    // Each step returns false after setting *error; the report is then dropped.
    static std::shared_ptr<const Message> decodeCrashData(std::span<const std::uint8_t> data,
                                                          pf::ErrorPtr* error);
    bool extractAll(const Message& message, pf::ErrorPtr* error);

    std::shared_ptr<const Message> decoder_;  // the unpacked message
    std::shared_ptr<const CECrashReportSystemInfo<I>> systemInfo_;
    std::shared_ptr<const CECrashReportMachineInfo<I>> machineInfo_;
    std::shared_ptr<const CECrashReportApplicationInfo<I>> applicationInfo_;
    std::shared_ptr<const CECrashReportProcessInfo<I>> processInfo_;
    std::shared_ptr<const CECrashReportSignalInfo<I>> signalInfo_;
    std::shared_ptr<const CECrashReportMachExceptionInfo<I>> machExceptionInfo_;
    Threads threads_;
    Images images_;
    std::shared_ptr<const CECrashReportExceptionInfo<I>> exceptionInfo_;
    std::optional<CECrashReportUUID> uuid_;
};

}  // namespace cecrash

using RPTCECrashReport = cecrash::CECrashReport<cecrash::RPT>;
using TallyCECrashReport = cecrash::CECrashReport<cecrash::Tally>;
