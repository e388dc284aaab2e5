#pragma once

// The records of a decoded crash report: system, machine, processor, application and process
// facts, the signal and its Mach exception, threads with their frames, symbols and registers,
// binary images and the uncaught exception. Immutable values built by the decoder
// (CECrashReport.h) or by hand; shared as shared_ptr<const T>, readable on any thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crashcapture/crashtime/Instance.h"
#include "platform/Date.h"
#include "platform/Value.h"

namespace cecrash {

// The report's operating system (any 32-bit value may appear in a file).
enum class CECrashReportOperatingSystem : std::int32_t {
    // The decoder casts the file's integer unchecked, so a record may hold a value outside 0
    // through 3 that matches no enumerator. A switch over this type may meet such values.
    MacOSX = 0,
    iPhoneOS = 1,
    iPhoneSimulator = 2,
    Unknown = 3,
};

// The report's architecture (any 32-bit value may appear in a file).
enum class CECrashReportArchitecture : std::int32_t {
    // As with the operating system, a decoded record may hold a value outside 0 through 6 that
    // matches no enumerator.
    X86_32 = 0,
    X86_64 = 1,
    ARMv6 = 2,
    PPC = 3,
    PPC64 = 4,
    ARMv7 = 5,
    Unknown = 6,
};

// How a processor's type and subtype are to be read; Mach: Mach-O CPU type and subtype.
enum class CECrashReportProcessorTypeEncoding : std::int32_t { Unknown = 0, Mach = 1 };

// Holds system facts. The version is required text, the build may be absent, and the timestamp is
// nothing when the file's timestamp was 0.
template <class I>
class CECrashReportSystemInfo {
public:
    CECrashReportSystemInfo(CECrashReportOperatingSystem operatingSystem,
                            std::string operatingSystemVersion,
                            std::optional<std::string> operatingSystemBuild,
                            CECrashReportArchitecture architecture,
                            std::optional<pf::Date> timestamp)
        : operatingSystem_(operatingSystem),
          operatingSystemVersion_(std::move(operatingSystemVersion)),
          operatingSystemBuild_(std::move(operatingSystemBuild)),
          architecture_(architecture),
          timestamp_(timestamp) {}
    // Serves callers with no build string; it is the same as passing nothing as the build.
    CECrashReportSystemInfo(CECrashReportOperatingSystem operatingSystem,
                            std::string operatingSystemVersion,
                            CECrashReportArchitecture architecture,
                            std::optional<pf::Date> timestamp)
        : CECrashReportSystemInfo(operatingSystem, std::move(operatingSystemVersion), std::nullopt,
                                  architecture, timestamp) {}

    CECrashReportOperatingSystem operatingSystem() const { return operatingSystem_; }
    const std::string& operatingSystemVersion() const { return operatingSystemVersion_; }
    const std::optional<std::string>& operatingSystemBuild() const { return operatingSystemBuild_; }
    CECrashReportArchitecture architecture() const { return architecture_; }
    const std::optional<pf::Date>& timestamp() const { return timestamp_; }

private:
    CECrashReportOperatingSystem operatingSystem_;
    std::string operatingSystemVersion_;
    std::optional<std::string> operatingSystemBuild_;
    CECrashReportArchitecture architecture_;
    std::optional<pf::Date> timestamp_;
};

// Names a processor by type and subtype numbers, which are read according to typeEncoding. Serves
// both as the machine's processor and as a binary image's code type.
template <class I>
class CECrashReportProcessorInfo {
public:
    CECrashReportProcessorInfo(CECrashReportProcessorTypeEncoding typeEncoding, std::uint64_t type,
                               std::uint64_t subtype)
        : typeEncoding_(typeEncoding), type_(type), subtype_(subtype) {}

    CECrashReportProcessorTypeEncoding typeEncoding() const { return typeEncoding_; }
    std::uint64_t type() const { return type_; }
    std::uint64_t subtype() const { return subtype_; }

private:
    // Any 32-bit encoding from the file is kept, even though only Unknown and Mach are named.
    CECrashReportProcessorTypeEncoding typeEncoding_;
    std::uint64_t type_;
    std::uint64_t subtype_;
};

// Holds hardware facts. Both counts are copied as the file gives them, with no check between the
// physical and the logical count.
template <class I>
class CECrashReportMachineInfo {
public:
    CECrashReportMachineInfo(std::optional<std::string> modelName,
                             std::shared_ptr<const CECrashReportProcessorInfo<I>> processorInfo,
                             std::uint64_t processorCount, std::uint64_t logicalProcessorCount)
        : modelName_(std::move(modelName)),
          processorInfo_(std::move(processorInfo)),
          processorCount_(processorCount),
          logicalProcessorCount_(logicalProcessorCount) {}

    const std::optional<std::string>& modelName() const { return modelName_; }
    // Null when the report names no processor.
    const std::shared_ptr<const CECrashReportProcessorInfo<I>>& processorInfo() const {
        return processorInfo_;
    }
    std::uint64_t processorCount() const { return processorCount_; }
    std::uint64_t logicalProcessorCount() const { return logicalProcessorCount_; }

private:
    std::optional<std::string> modelName_;
    std::shared_ptr<const CECrashReportProcessorInfo<I>> processorInfo_;
    std::uint64_t processorCount_;
    std::uint64_t logicalProcessorCount_;
};

// Holds the identifier and version of the crashed application. The decoder fails a report lacking
// either, so decoded values always come from the file, though either may be an empty string.
template <class I>
class CECrashReportApplicationInfo {
public:
    CECrashReportApplicationInfo(std::string applicationIdentifier, std::string applicationVersion)
        : applicationIdentifier_(std::move(applicationIdentifier)),
          applicationVersion_(std::move(applicationVersion)) {}

    const std::string& applicationIdentifier() const { return applicationIdentifier_; }
    const std::string& applicationVersion() const { return applicationVersion_; }

private:
    std::string applicationIdentifier_;
    std::string applicationVersion_;
};

// Describes the crashed process and its parent. The names and the path may each be absent
// independently of the ids. The start time is nothing when the file carries none, and native is
// true for any nonzero value in the file.
template <class I>
class CECrashReportProcessInfo {
public:
    CECrashReportProcessInfo(std::optional<std::string> processName, std::uint64_t processID,
                             std::optional<std::string> processPath,
                             std::optional<pf::Date> processStartTime,
                             std::optional<std::string> parentProcessName,
                             std::uint64_t parentProcessID, bool native)
        : processName_(std::move(processName)),
          processID_(processID),
          processPath_(std::move(processPath)),
          processStartTime_(processStartTime),
          parentProcessName_(std::move(parentProcessName)),
          parentProcessID_(parentProcessID),
          native_(native) {}

    const std::optional<std::string>& processName() const { return processName_; }
    std::uint64_t processID() const { return processID_; }
    const std::optional<std::string>& processPath() const { return processPath_; }
    const std::optional<pf::Date>& processStartTime() const { return processStartTime_; }
    const std::optional<std::string>& parentProcessName() const { return parentProcessName_; }
    std::uint64_t parentProcessID() const { return parentProcessID_; }
    bool native() const { return native_; }

private:
    std::optional<std::string> processName_;
    // 64 bits wide, so any id the file holds fits without narrowing.
    std::uint64_t processID_;
    std::optional<std::string> processPath_;
    std::optional<pf::Date> processStartTime_;
    std::optional<std::string> parentProcessName_;
    std::uint64_t parentProcessID_;
    bool native_;
};

// Holds the signal's name and code as text, plus the address it reports. The decoder requires both
// texts; the address is copied as is, 0 included.
template <class I>
class CECrashReportSignalInfo {
public:
    CECrashReportSignalInfo(std::string name, std::string code, std::uint64_t address)
        : name_(std::move(name)), code_(std::move(code)), address_(address) {}

    const std::string& name() const { return name_; }
    const std::string& code() const { return code_; }
    std::uint64_t address() const { return address_; }

private:
    std::string name_;
    std::string code_;
    std::uint64_t address_;
};

// Holds the Mach exception type and its codes in file order. Decoded records hold at most 255
// codes; records built by hand have no limit.
template <class I>
class CECrashReportMachExceptionInfo {
public:
    CECrashReportMachExceptionInfo(std::uint64_t type, std::vector<std::uint64_t> codes)
        : type_(type), codes_(std::move(codes)) {}

    std::uint64_t type() const { return type_; }
    const std::vector<std::uint64_t>& codes() const { return codes_; }

private:
    std::uint64_t type_;
    std::vector<std::uint64_t> codes_;
};

// Holds a symbol's name and address range. A decoded symbol written without a name carries an
// empty one.
template <class I>
class CECrashReportSymbolInfo {
public:
    // endAddress is 0 when the report has none.
    CECrashReportSymbolInfo(std::string symbolName, std::uint64_t startAddress,
                            std::uint64_t endAddress)
        : symbolName_(std::move(symbolName)),
          startAddress_(startAddress),
          endAddress_(endAddress) {}

    const std::string& symbolName() const { return symbolName_; }
    std::uint64_t startAddress() const { return startAddress_; }
    // A value of 0 cannot be told apart from an end address of 0 that was actually written.
    std::uint64_t endAddress() const { return endAddress_; }

private:
    std::string symbolName_;
    std::uint64_t startAddress_;
    std::uint64_t endAddress_;
};

// Describes one stack frame. The same type serves thread backtraces and exception backtraces.
template <class I>
class CECrashReportStackFrameInfo {
public:
    CECrashReportStackFrameInfo(std::uint64_t instructionPointer,
                                std::shared_ptr<const CECrashReportSymbolInfo<I>> symbolInfo)
        : instructionPointer_(instructionPointer), symbolInfo_(std::move(symbolInfo)) {}

    std::uint64_t instructionPointer() const { return instructionPointer_; }
    // Null when the frame was written without a symbol.
    const std::shared_ptr<const CECrashReportSymbolInfo<I>>& symbolInfo() const {
        return symbolInfo_;
    }

private:
    std::uint64_t instructionPointer_;
    std::shared_ptr<const CECrashReportSymbolInfo<I>> symbolInfo_;
};

// Holds a named 64-bit register value. A thread's registers keep the order in which the file lists
// them.
template <class I>
class CECrashReportRegisterInfo {
public:
    CECrashReportRegisterInfo(std::string registerName, std::uint64_t registerValue)
        : registerName_(std::move(registerName)), registerValue_(registerValue) {}

    const std::string& registerName() const { return registerName_; }
    std::uint64_t registerValue() const { return registerValue_; }

private:
    std::string registerName_;
    std::uint64_t registerValue_;
};

// Frames in the order the file stores them; this list type is shared by threads and exceptions.
template <class I>
using CECrashReportStackFrames = std::vector<std::shared_ptr<const CECrashReportStackFrameInfo<I>>>;

// Describes one thread: its number as a signed 64-bit value, its frames and registers in file
// order, and whether it is marked as crashed. Each thread's flag is taken separately, so a report
// may mark several threads or none.
template <class I>
class CECrashReportThreadInfo {
public:
    using Registers = std::vector<std::shared_ptr<const CECrashReportRegisterInfo<I>>>;

    CECrashReportThreadInfo(std::int64_t threadNumber, CECrashReportStackFrames<I> stackFrames,
                            bool crashed, Registers registers)
        : threadNumber_(threadNumber),
          stackFrames_(std::move(stackFrames)),
          crashed_(crashed),
          registers_(std::move(registers)) {}

    std::int64_t threadNumber() const { return threadNumber_; }
    // Empty when the thread was written with no frames.
    const CECrashReportStackFrames<I>& stackFrames() const { return stackFrames_; }
    bool crashed() const { return crashed_; }
    const Registers& registers() const { return registers_; }

private:
    std::int64_t threadNumber_;
    CECrashReportStackFrames<I> stackFrames_;
    bool crashed_;
    Registers registers_;
};

// Describes a loaded binary. Its base address and byte size give the range base <= address < base
// + size that CECrashReport::imageForAddress tests. It also holds the image's name, an optional
// code type and optional UUID text.
template <class I>
class CECrashReportBinaryImageInfo {
public:
    // uuid: the image's UUID bytes, or nothing; imageUUID is their lower-case hexadecimal text.
    CECrashReportBinaryImageInfo(std::shared_ptr<const CECrashReportProcessorInfo<I>> codeType,
                                 std::uint64_t baseAddress, std::uint64_t size, std::string name,
                                 const std::optional<pf::Data>& uuid)
        : codeType_(std::move(codeType)),
          imageBaseAddress_(baseAddress),
          imageSize_(size),
          imageName_(std::move(name)) {
        // Writes two lower-case hex digits per byte, with no dashes, so bytes AB 01 become "ab01".
        // Empty data still sets a UUID, as an empty string. The decoder never passes empty data,
        // because it passes nothing for an empty UUID.
        if (uuid) {
            static constexpr char kDigits[] = "0123456789abcdef";
            std::string text;
            text.reserve(uuid->size() * 2);
            for (std::uint8_t byte : *uuid) {
                text += kDigits[byte >> 4];
                text += kDigits[byte & 0xf];
            }
            imageUUID_ = std::move(text);
        }
    }

    // Null when the report names no code type for the image.
    const std::shared_ptr<const CECrashReportProcessorInfo<I>>& codeType() const {
        return codeType_;
    }
    // Base and size come from the file, and their sum can pass 2^64. Range tests therefore compare
    // the distance from the base instead.
    std::uint64_t imageBaseAddress() const { return imageBaseAddress_; }
    std::uint64_t imageSize() const { return imageSize_; }
    // The image's full path.
    const std::string& imageName() const { return imageName_; }
    // True whenever the constructor got a UUID, even an empty one.
    bool hasImageUUID() const { return imageUUID_.has_value(); }
    const std::optional<std::string>& imageUUID() const { return imageUUID_; }

private:
    std::shared_ptr<const CECrashReportProcessorInfo<I>> codeType_;
    std::uint64_t imageBaseAddress_;
    std::uint64_t imageSize_;
    std::string imageName_;
    std::optional<std::string> imageUUID_;
};

// Holds an uncaught exception's name and reason, both of which the decoder requires. Its frames
// are nothing when the file has no frame list and also when that list is empty.
template <class I>
class CECrashReportExceptionInfo {
public:
    CECrashReportExceptionInfo(std::string exceptionName, std::string exceptionReason,
                               std::optional<CECrashReportStackFrames<I>> stackFrames)
        : exceptionName_(std::move(exceptionName)),
          exceptionReason_(std::move(exceptionReason)),
          stackFrames_(std::move(stackFrames)) {}
    // Serves an exception without a backtrace; it is the same as passing nothing for the frames.
    CECrashReportExceptionInfo(std::string exceptionName, std::string exceptionReason)
        : CECrashReportExceptionInfo(std::move(exceptionName), std::move(exceptionReason),
                                     std::nullopt) {}

    const std::string& exceptionName() const { return exceptionName_; }
    const std::string& exceptionReason() const { return exceptionReason_; }
    // Nothing when the exception carried no backtrace.
    const std::optional<CECrashReportStackFrames<I>>& stackFrames() const { return stackFrames_; }

private:
    std::string exceptionName_;
    std::string exceptionReason_;
    std::optional<CECrashReportStackFrames<I>> stackFrames_;
};

}  // namespace cecrash

using RPTCECrashReportSystemInfo = cecrash::CECrashReportSystemInfo<cecrash::RPT>;
using RPTCECrashReportMachineInfo = cecrash::CECrashReportMachineInfo<cecrash::RPT>;
using RPTCECrashReportProcessorInfo = cecrash::CECrashReportProcessorInfo<cecrash::RPT>;
using RPTCECrashReportApplicationInfo = cecrash::CECrashReportApplicationInfo<cecrash::RPT>;
using RPTCECrashReportProcessInfo = cecrash::CECrashReportProcessInfo<cecrash::RPT>;
using RPTCECrashReportSignalInfo = cecrash::CECrashReportSignalInfo<cecrash::RPT>;
using RPTCECrashReportMachExceptionInfo = cecrash::CECrashReportMachExceptionInfo<cecrash::RPT>;
using RPTCECrashReportThreadInfo = cecrash::CECrashReportThreadInfo<cecrash::RPT>;
using RPTCECrashReportStackFrameInfo = cecrash::CECrashReportStackFrameInfo<cecrash::RPT>;
using RPTCECrashReportSymbolInfo = cecrash::CECrashReportSymbolInfo<cecrash::RPT>;
using RPTCECrashReportRegisterInfo = cecrash::CECrashReportRegisterInfo<cecrash::RPT>;
using RPTCECrashReportBinaryImageInfo = cecrash::CECrashReportBinaryImageInfo<cecrash::RPT>;
using RPTCECrashReportExceptionInfo = cecrash::CECrashReportExceptionInfo<cecrash::RPT>;

using TallyCECrashReportSystemInfo = cecrash::CECrashReportSystemInfo<cecrash::Tally>;
using TallyCECrashReportMachineInfo = cecrash::CECrashReportMachineInfo<cecrash::Tally>;
using TallyCECrashReportProcessorInfo = cecrash::CECrashReportProcessorInfo<cecrash::Tally>;
using TallyCECrashReportApplicationInfo = cecrash::CECrashReportApplicationInfo<cecrash::Tally>;
using TallyCECrashReportProcessInfo = cecrash::CECrashReportProcessInfo<cecrash::Tally>;
using TallyCECrashReportSignalInfo = cecrash::CECrashReportSignalInfo<cecrash::Tally>;
using TallyCECrashReportMachExceptionInfo = cecrash::CECrashReportMachExceptionInfo<cecrash::Tally>;
using TallyCECrashReportThreadInfo = cecrash::CECrashReportThreadInfo<cecrash::Tally>;
using TallyCECrashReportStackFrameInfo = cecrash::CECrashReportStackFrameInfo<cecrash::Tally>;
using TallyCECrashReportSymbolInfo = cecrash::CECrashReportSymbolInfo<cecrash::Tally>;
using TallyCECrashReportRegisterInfo = cecrash::CECrashReportRegisterInfo<cecrash::Tally>;
using TallyCECrashReportBinaryImageInfo = cecrash::CECrashReportBinaryImageInfo<cecrash::Tally>;
using TallyCECrashReportExceptionInfo = cecrash::CECrashReportExceptionInfo<cecrash::Tally>;
