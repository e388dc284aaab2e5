#include "crashcapture/CECrashReportTextFormatter.h"

#include <unicode/utf8.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string_view>
#include <vector>

#include "crashcapture/CECrashReportNames.h"
#include "platform/DateFormatter.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/SystemLog.h"

namespace cecrash {

namespace {

constexpr std::uint64_t kCpuArchMask = 0x00FFFFFF;  // the type without its ABI bits

constexpr const char* kMissing = "???";

// Takes the code type of the first image whose processor is Mach-encoded and of a named CPU type.
// Images are checked in report order, not sorted order. A non-Mach image is skipped even if listed
// first, and only when no image qualifies does the system architecture decide.
template <class I>
CodeTypeName codeTypeOf(const CECrashReport<I>& report) {
    CodeTypeName name;
    for (const auto& image : report.images()) {
        const auto& ct = image->codeType();
        if (!ct || ct->typeEncoding() != CECrashReportProcessorTypeEncoding::Mach) continue;
        if (codeTypeNameForCpuType(ct->type(), &name)) return name;
    }
    return codeTypeNameForArchitecture(report.systemInfo()->architecture());
}

template <class I>
std::string architectureName(const CECrashReportBinaryImageInfo<I>& image) {
    const auto& ct = image.codeType();
    if (!ct || ct->typeEncoding() != CECrashReportProcessorTypeEncoding::Mach) return kMissing;
    return architectureName(ct->type(), ct->subtype(), Arm64Subtype13::Armv8);
}

// Returns a reference into either argument, so missing must outlive the result; callers pass a
// function-local string that lives through each use.
const std::string& orMissing(const std::optional<std::string>& text, const std::string& missing) {
    return text ? *text : missing;
}

// Hexadecimal with "0x" (also for 0), right-aligned in width characters.
std::string hexColumn(std::uint64_t value, int width) {
    // Sized for "0x", 16 hex digits and the terminator, the longest a 64-bit value produces.
    char digits[19];
    std::snprintf(digits, sizeof digits, "0x%" PRIx64, value);
    std::string text(digits);
    // For example, 0x4000 is 6 characters, so width 18 adds 12 leading spaces; a value already at
    // or beyond width is left as is.
    if (static_cast<int>(text.size()) < width) text.insert(0, width - text.size(), ' ');
    return text;
}

// Pads text with spaces to width characters (code points); a longer text is not cut.
std::string padRight(const std::string& text, std::size_t width) {
    std::size_t characters = 0;
    for (unsigned char c : text) {
        // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so a two-byte "é"
        // counts once and columns stay aligned for non-ASCII names.
        if ((c & 0xC0) != 0x80) ++characters;
    }
    std::string out = text;
    if (characters < width) out.append(width - characters, ' ');
    return out;
}

std::string timestampText(const std::optional<pf::Date>& timestamp) {
    if (!timestamp) return kMissing;
    // Built once on first use and shared by later calls. The fixed POSIX locale and UTC zone keep
    // the output independent of device settings, and the literal suffix matches that zone.
    static const pf::DateFormatter formatter({.dateFormat = "yyyy-MM-dd HH:mm:ss '+0000'",
                                              .localeIdentifier = "en_US_POSIX",
                                              .timeZone = pf::TimeZone::utc()});
    return formatter.stringFromDate(*timestamp);
}

// Keeps what the encoding can hold; everything else becomes "?".
pf::Data encode(const std::string& text, std::uint64_t encoding) {
    // Any encoding other than ASCII or ISO Latin 1, including UTF-8 and unknown numbers, returns
    // the UTF-8 bytes unchanged.
    if (encoding != kStringEncodingASCII && encoding != kStringEncodingISOLatin1) {
        return pf::Data(text.begin(), text.end());
    }
    const UChar32 highest = encoding == kStringEncodingASCII ? 0x7F : 0xFF;
    pf::Data out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // Decodes one code point and advances i; a malformed sequence yields a negative c, which
        // becomes "?". For example, "é" (U+00E9) becomes byte 0xE9 under Latin 1 and "?" under
        // ASCII, while "€" (U+20AC) is "?" under both. Each code point produces one output byte.
        U8_NEXT(bytes, i, length, c);
        out.push_back(c >= 0 && c <= highest ? static_cast<std::uint8_t>(c) : '?');
    }
    return out;
}

}  // namespace

template <class I>
std::optional<pf::Data> CECrashReportTextFormatter<I>::formatReport(const CECrashReport<I>& report,
                                                                    pf::ErrorPtr*) const {
    // The error argument is ignored and a value is always returned.
    return encode(stringValueForCrashReport(report, textFormat_), stringEncoding_);
}

template <class I>
std::string CECrashReportTextFormatter<I>::formatStackFrame(
    const CECrashReportStackFrameInfo<I>& frame, std::int64_t frameIndex,
    const CECrashReport<I>& report, bool lp64) {
    std::uint64_t ip = frame.instructionPointer();
    std::string imageName = kMissing;
    std::uint64_t base = 0;
    std::uint64_t offset = 0;
    if (auto image = report.imageForAddress(ip)) {
        imageName = pf::FileManager::lastPathComponent(image->imageName());
        base = image->imageBaseAddress();
        offset = ip - base;
    }
    std::string symbol;
    if (const auto& info = frame.symbolInfo()) {
        std::string name = info->symbolName();
        // A lone "_" is kept, because only names of two or more characters lose the prefix, and
        // only for the three listed systems. Any other system keeps the underscore and writes a
        // system-log line for each such frame.
        if (name.size() >= 2 && name[0] == '_') {
            switch (report.systemInfo()->operatingSystem()) {
                case CECrashReportOperatingSystem::MacOSX:
                case CECrashReportOperatingSystem::iPhoneOS:
                case CECrashReportOperatingSystem::iPhoneSimulator:
                    name.erase(0, 1);
                    break;
                default:
                    pf::SystemLog::log("Symbol prefix rules are unknown for this OS!");
                    break;
            }
        }
        // The offset is signed, so a symbol starting above the address prints "start + -16" for
        // 0x10 - 0x20.
        symbol = pf::format("%@ + %lld", name, static_cast<long long>(ip - info->startAddress()));
    } else {
        symbol = pf::format("0x%llx + %lld", static_cast<unsigned long long>(base),
                            static_cast<long long>(offset));
    }
    // Pads the image name to 35 code points and the address to 16 or 8 hex digits depending on
    // lp64, so the columns line up across frames.
    return pf::format(lp64 ? "%-4ld%@ 0x%016llx %@\n" : "%-4ld%@ 0x%08llx %@\n",
                      static_cast<long>(frameIndex), padRight(imageName, 35),
                      static_cast<unsigned long long>(ip), symbol);
}

template <class I>
std::string CECrashReportTextFormatter<I>::stringValueForCrashReport(const CECrashReport<I>& report,
                                                                     CECrashReportTextFormat) {
    const std::string missing = kMissing;
    // System, signal and application info are dereferenced without a check, so a report passed
    // here must carry all three.
    const auto& system = *report.systemInfo();
    const std::string osName = operatingSystemName(system.operatingSystem());
    const CodeTypeName codeType = codeTypeOf(report);
    const bool lp64 = codeType.lp64;

    std::string text;
    text.reserve(4096);
    text += pf::format("Incident Identifier: %@\n",
                       report.uuidRef() ? report.uuidRef()->canonicalString() : missing);
    text += "CrashReporter Key:   TODO\n";
    const auto& machine = report.machineInfo();
    text += pf::format("Hardware Model:      %@\n",
                       machine ? orMissing(machine->modelName(), missing) : missing);

    const auto& process = report.processInfo();
    std::string processName = missing, processID = missing, processPath = missing;
    std::string parentName = missing, parentID = missing;
    if (process) {
        processName = orMissing(process->processName(), missing);
        processID = pf::format("%llu", static_cast<unsigned long long>(process->processID()));
        processPath = orMissing(process->processPath(), missing);
        parentName = orMissing(process->parentProcessName(), missing);
        parentID = pf::format("%llu", static_cast<unsigned long long>(process->parentProcessID()));
    }
    text += pf::format("Process:         %@ [%@]\n", processName, processID);
    text += pf::format("Path:            %@\n", processPath);
    text += pf::format("Identifier:      %@\n", report.applicationInfo()->applicationIdentifier());
    text += pf::format("Version:         %@\n", report.applicationInfo()->applicationVersion());
    text += pf::format("Code Type:       %@\n", codeType.name);
    text += pf::format("Parent Process:  %@ [%@]\n", parentName, parentID);
    text += "\n";

    text += pf::format("Date/Time:       %@\n", timestampText(system.timestamp()));
    text += pf::format("OS Version:      %@ %@ (%@)\n", osName, system.operatingSystemVersion(),
                       orMissing(system.operatingSystemBuild(), missing));
    text += "Report Version:  104\n";
    text += "\n";

    const auto& signal = *report.signalInfo();
    text += pf::format("Exception Type:  %@\n", signal.name());
    text += pf::format("Exception Codes: %@ at 0x%llx\n", signal.code(),
                       static_cast<unsigned long long>(signal.address()));
    // Names only the first thread marked crashed; with none, the line is left out.
    for (const auto& thread : report.threads()) {
        if (thread->crashed()) {
            text += pf::format("Crashed Thread:  %ld\n", static_cast<long>(thread->threadNumber()));
            break;
        }
    }
    text += "\n";

    if (const auto& exception = report.exceptionInfo()) {
        text += "Application Specific Information:\n";
        text += pf::format("*** Terminating app due to uncaught exception '%@', reason: '%@'\n",
                           exception->exceptionName(), exception->exceptionReason());
        text += "\n";
        // The backtrace block appears only when the frame list exists and is non-empty; an
        // exception without frames prints just its two lines.
        if (exception->stackFrames() && !exception->stackFrames()->empty()) {
            text += "Last Exception Backtrace:\n";
            std::int64_t index = 0;
            for (const auto& frame : *exception->stackFrames()) {
                text += formatStackFrame(*frame, index++, report, lp64);
            }
            text += "\n";
        }
    }

    std::shared_ptr<const CECrashReportThreadInfo<I>> crashed;
    for (const auto& thread : report.threads()) {
        text += pf::format(thread->crashed() ? "Thread %ld Crashed:\n" : "Thread %ld:\n",
                           static_cast<long>(thread->threadNumber()));
        std::int64_t index = 0;
        for (const auto& frame : thread->stackFrames()) {
            text += formatStackFrame(*frame, index++, report, lp64);
        }
        text += "\n";
        // If several threads are marked crashed, the last one is kept for the register block.
        if (thread->crashed()) crashed = thread;
    }

    if (crashed) {
        text += pf::format("Thread %ld crashed with %@ Thread State:\n",
                           static_cast<long>(crashed->threadNumber()), codeType.name);
        bool armNames = false;
        if (machine && machine->processorInfo()) {
            const auto& cpu = *machine->processorInfo();
            // Masking off the ABI bits makes ARM64 count too: 0x100000C & 0x00FFFFFF is 12, which
            // is kCpuTypeARM, so an ARM64 device also shows r12 as "ip".
            armNames = cpu.typeEncoding() == CECrashReportProcessorTypeEncoding::Mach &&
                       (cpu.type() & kCpuArchMask) == kCpuTypeARM;
        }
        // Counts registers on the current line, four per line: after the fourth, the line breaks
        // and column resets. With 17 registers this gives four full lines and one holding r16,
        // which the check after the loop ends.
        int column = 0;
        for (const auto& reg : crashed->registers()) {
            const std::string& name =
                armNames && reg->registerName() == "r12" ? std::string("ip") : reg->registerName();
            text += pf::format(lp64 ? "%6s: 0x%016llx " : "%6s: 0x%08llx ", name,
                               static_cast<unsigned long long>(reg->registerValue()));
            if (column == 3) {
                text += "\n";
                column = 0;
            } else {
                ++column;
            }
        }
        // Ends a partial last line only; 8 registers fill exactly two lines and need no extra
        // break.
        if (column != 0) text += "\n";
        text += "\n";
    }

    text += "Binary Images:\n";
    std::vector<std::shared_ptr<const CECrashReportBinaryImageInfo<I>>> images = report.images();
    std::stable_sort(images.begin(), images.end(), [](const auto& a, const auto& b) {
        return a->imageBaseAddress() < b->imageBaseAddress();
    });
    const int column = lp64 ? 18 : 10;
    const std::optional<std::string> noPath;
    // noPath gives an empty optional when there is no process, so no image is marked.
    const auto& mainPath = process ? process->processPath() : noPath;
    for (const auto& image : images) {
        std::uint64_t base = image->imageBaseAddress();
        // Inclusive end address. A size of 0 prints the base twice instead of wrapping to base -
        // 1; base 0x4000 with size 0x1000 gives 0x4fff.
        std::uint64_t end = image->imageSize() == 0 ? base : base + image->imageSize() - 1;
        // The "+" requires the image name to equal the process path exactly, not just its last
        // component.
        const char* marker = mainPath && *mainPath == image->imageName() ? "+" : " ";
        text += pf::format(
            "%@ - %@ %s%@ %@  <%@> %@\n", hexColumn(base, column), hexColumn(end, column), marker,
            pf::FileManager::lastPathComponent(image->imageName()), architectureName(*image),
            orMissing(image->imageUUID(), missing), image->imageName());
    }
    return text;
}

template class CECrashReportTextFormatter<RPT>;
template class CECrashReportTextFormatter<Tally>;

}  // namespace cecrash
