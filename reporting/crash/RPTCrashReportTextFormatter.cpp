/*
 * Builds a plain-text crash log from a decoded RPTCECrashReport by appending sections in a fixed
 * order: header, system, exception, optional application-specific information and exception
 * backtrace, every thread's frames, the crashed thread's registers, then the binary images sorted
 * by base address. Each frame line comes from rpt_formatStackFrame. It looks up the image that
 * holds the address, fits that image's file name into a 36-column label, and prints either symbol
 * plus offset or, for the app's own images as AppImageTest decides, base plus offset. Paths under
 * HOME are rewritten to start with /Users/USER.
 */
#include "reporting/crash/RPTCrashReportTextFormatter.h"

#include <algorithm>
#include <filesystem>

#include "crashcapture/CECrashReportNames.h"
#include "platform/DateFormatter.h"
#include "platform/FileManager.h"
#include "platform/Format.h"
#include "platform/ProcessInfo.h"
#include "platform/SystemLog.h"
#include "platform/Text.h"
#include "platform/TimeZone.h"

namespace {

using Report = RPTCECrashReport;
using Image = RPTCECrashReportBinaryImageInfo;
using ImagePtr = std::shared_ptr<const Image>;

// Written wherever a value is missing: an absent UUID, image, symbol, process field, model or OS
// build.
constexpr const char* kPlaceholder = "???";

// A missing processor info counts as not Mach, so callers can pass codeType() without checking it
// for null.
bool isMach(const std::shared_ptr<const RPTCECrashReportProcessorInfo>& info) {
    return info && info->typeEncoding() == cecrash::CECrashReportProcessorTypeEncoding::Mach;
}

// The first image in report order whose Mach CPU type maps to a name decides the code type. Only
// when no image does is the system architecture used.
cecrash::CodeTypeName codeTypeOf(const Report& report) {
    cecrash::CodeTypeName name;
    for (const auto& image : report.images()) {
        if (isMach(image->codeType()) &&
            cecrash::codeTypeNameForCpuType(image->codeType()->type(), &name)) {
            return name;
        }
    }
    return cecrash::codeTypeNameForArchitecture(report.systemInfo()->architecture());
}

// Trailing slashes are dropped first, keeping a lone "/". So "/a/b/" and "/a/b" both give "/a". A
// path without a slash gives "" and "/a" gives "/".
std::string deletingLastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) return "";
    if (slash == 0) return "/";
    return std::string(path.substr(0, slash));
}

// lexically_normal resolves "." and "..", so ".../Frameworks/../Frameworks/Kit" becomes
// ".../Frameworks/Kit". It keeps a trailing separator, which the loop then drops so the result can
// equal the process path.
std::string standardized(const std::string& path) {
    if (path.empty()) return path;
    std::string normal = std::filesystem::path(path).lexically_normal().string();
    while (normal.size() > 1 && normal.ends_with('/')) normal.pop_back();
    return normal;
}

// The app's images: the executable itself and whatever lies in the folder that holds its
// bundle (for an extension, the folder that holds the extension).
struct AppImageTest {
    // Both stay empty when the report has no process path, and then no image counts as the app's.
    std::optional<std::string> processPath;
    std::optional<std::string> folder;

    explicit AppImageTest(const Report& report) {
        if (report.hasProcessInfo() && report.processInfo()->processPath()) {
            processPath = *report.processInfo()->processPath();
            // Two components up: ".../KX.app/PlugIns/Widget.appex/Widget" gives
            // ".../KX.app/PlugIns", and "/var/mobile/App.app/App" gives "/var/mobile".
            folder = deletingLastPathComponent(deletingLastPathComponent(*processPath));
        }
    }
    bool operator()(const Image& image) const {
        if (!processPath) return false;
        // Only the image name is normalized; processPath is compared as stored, and the folder
        // test is a plain prefix match.
        const std::string path = standardized(image.imageName());
        return path == *processPath || path.starts_with(*folder);
    }
};

// HOME is matched only at a component boundary. With HOME "/var/mobile", "/var/mobile/App.app/App"
// becomes "~/App.app/App" and then "/Users/USER/App.app/App", while "/var/mobileX" is left alone.
// A HOME of "/" or empty is ignored. A path that already starts with "~" is rewritten as well.
std::string anonymized(const std::string& path) {
    std::string text = path;
    if (auto home = pf::ProcessInfo::processInfo().environmentValue("HOME")) {
        std::string h = *home;
        while (h.size() > 1 && h.ends_with('/')) h.pop_back();
        if (!h.empty() && h != "/" &&
            (text == h || (text.starts_with(h) && text[h.size()] == '/'))) {
            text = "~" + text.substr(h.size());
        }
    }
    if (text.starts_with('~')) return pf::format("/Users/USER%@", text.substr(1));
    return text;
}

// Pads with blanks, or cuts, to exactly `units` UTF-16 units.
std::string paddedToUnits(const std::string& text, std::size_t units) {
    // Lengths are counted in UTF-16 units, not bytes, so "é" counts as one although it takes two
    // bytes.
    const std::size_t length = pf::text::utf16Length(text);
    // If the cut fails, the text comes back uncut and longer than units.
    if (length > units) return pf::text::substringToIndex(text, units).value_or(text);
    return text + std::string(units - length, ' ');
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Returns a 36-unit label. Names up to 33 characters are padded with blanks; longer ones become
// their first 32 characters plus "... ". For example, 34 'b's give 32 'b's, three dots and a
// blank.
std::string fittedLabel(std::string label) {
    // In ASCII text without a CR every character is a sequence of its own (only CR LF joins),
    // so the walk below comes down to this; it runs for every frame.
    if (isAscii(label) && label.find('\r') == std::string::npos) {
        if (label.size() > 33) return label.substr(0, 32) + "... ";
        return label + std::string(36 - label.size(), ' ');
    }
    // Walks composed character sequences by UTF-16 index. extra counts the units past the first in
    // each multi-unit sequence, so padding to 36 + extra leaves 36 visible characters. p is the
    // last unit of the current sequence.
    const std::size_t length = pf::text::utf16Length(label);
    std::size_t i = 0, extra = 0;
    while (i < length) {
        auto range = pf::text::rangeOfComposedCharacterSequenceAtIndex(label, i);
        // A failed lookup counts as one unit, so the walk always moves forward.
        const std::size_t k = range ? range->length : 1;
        std::size_t p = i;
        if (k >= 2) {
            extra += k - 1;
            p = i + k - 1;
        }
        // Once a sequence ends at unit 33 or later, the label is cut before p. For ASCII, p is 33
        // at that point, so 32 units are kept, the same as the fast path.
        if (p >= 33) {
            label = pf::format("%@... ", pf::text::substringToIndex(label, p - 1).value_or(""));
            // The cut label is p - 1 + 4 = p + 3 units long. i takes that length, so the test
            // below pads only when combined sequences (extra) bring the visible count under 36.
            i = p + 3;
            break;
        }
        i = p + 1;
    }
    if (i - extra <= 35) label = paddedToUnits(label, 36 + extra);
    return label;
}

// Sorts a copy, leaving the report's order untouched; stable_sort keeps report order among equal
// base addresses.
std::vector<ImagePtr> sortedImages(const Report& report) {
    std::vector<ImagePtr> images = report.images();
    std::stable_sort(images.begin(), images.end(), [](const ImagePtr& a, const ImagePtr& b) {
        return a->imageBaseAddress() < b->imageBaseAddress();
    });
    return images;
}

// The first thread flagged as crashed, or null when none is. With null, the Crashed Thread line,
// the selector lookup and the register dump are all skipped.
std::shared_ptr<const RPTCECrashReportThreadInfo> crashedThread(const Report& report) {
    for (const auto& thread : report.threads()) {
        if (thread->crashed()) return thread;
    }
    return nullptr;
}

std::string orPlaceholder(const std::optional<std::string>& text) {
    return text ? *text : std::string(kPlaceholder);
}

}  // namespace

std::string RPTCrashReportTextFormatter::rpt_archNameFromCPUType(std::uint64_t cpuType,
                                                                 std::uint64_t subType) {
    return cecrash::architectureName(cpuType, subType, cecrash::Arm64Subtype13::Arm64);
}

std::string RPTCrashReportTextFormatter::rpt_archNameFromImageInfo(const Image& image) {
    if (!isMach(image.codeType())) return kPlaceholder;
    return rpt_archNameFromCPUType(image.codeType()->type(), image.codeType()->subtype());
}

std::string RPTCrashReportTextFormatter::rpt_formatStackFrame(
    const RPTCECrashReportStackFrameInfo& frame, std::int64_t frameIndex, const Report& report,
    bool lp64) {
    const std::uint64_t pc = frame.instructionPointer();
    const ImagePtr image = report.imageForAddress(pc);
    std::string label = kPlaceholder;
    std::uint64_t base = 0, offset = 0;
    if (image) {
        label = pf::FileManager::lastPathComponent(image->imageName());
        base = image->imageBaseAddress();
        offset = pc - base;
    }
    label = fittedLabel(std::move(label));

    std::string symbol;
    const auto& info = frame.symbolInfo();
    // Symbols are printed only for frames outside the app's images. App frames and frames without
    // symbol info show base plus offset instead: pc 0x100000400 in Widget gives "0x100000000 +
    // 1024". AppImageTest is rebuilt for each frame.
    if (info && !(image && AppImageTest(report)(*image))) {
        std::string name = info->symbolName();
        // A leading underscore is stripped only for operating-system values 0 to 2 and only from
        // names of at least two characters. Other systems keep the name and log a message.
        if (name.size() >= 2 && name.front() == '_') {
            const auto os = static_cast<std::int32_t>(report.systemInfo()->operatingSystem());
            if (os >= 0 && os <= 2) {
                name.erase(0, 1);
            } else {
                pf::SystemLog::log("Symbol prefix rules are unknown for this OS!");
            }
        }
        // The offset is measured from the symbol's start, not the image's: "___pthread_kill" at
        // 0x180000018 with pc 0x180000020 prints "__pthread_kill + 8".
        symbol = pf::format("%@ + %lld", name, static_cast<long long>(pc - info->startAddress()));
    } else {
        symbol = pf::format("0x%llx + %lld", static_cast<unsigned long long>(base),
                            static_cast<long long>(offset));
    }
    if (pf::text::utf16Length(label) < 35) label = paddedToUnits(label, 35);
    // Columns: the index left-aligned in four, the label, a blank, then pc zero-padded to 16 hex
    // digits for 64-bit code types or 8 otherwise.
    return pf::format("%-4ld", static_cast<long>(frameIndex)) + label + " 0x" +
           pf::format(lp64 ? "%016llx" : "%08llx", static_cast<unsigned long long>(pc)) + " " +
           symbol + "\n";
}

std::optional<std::string> RPTCrashReportTextFormatter::selectorForRegisterWithName(
    std::string_view name, const RPTCECrashReportThreadInfo& thread, const Report& report) {
    // A register missing from the thread leaves value 0, which is treated the same as a null
    // pointer.
    std::uint64_t value = 0;
    for (const auto& reg : thread.registers()) {
        if (reg->registerName() == name) {
            value = reg->registerValue();
            break;
        }
    }
    // Zero, or an address outside every loaded image, yields no selector.
    if (value == 0 || !report.imageForAddress(value)) return std::nullopt;
    // The loaded image would need a "__objc_methname" section, which ELF images lack.
    return std::nullopt;
}

std::vector<RPTCrashReportTextFormatter::AppUUID>
RPTCrashReportTextFormatter::arrayOfAppUUIDsForCrashReport(const Report& report) {
    // Uses the same app test and base-address order as the Binary Images section, so entries
    // follow the order of the "+" lines there.
    std::vector<AppUUID> result;
    const AppImageTest isAppImage(report);
    for (const auto& image : sortedImages(report)) {
        if (!isAppImage(*image)) continue;
        result.push_back({image->imageUUID().value_or(kPlaceholder),
                          rpt_archNameFromImageInfo(*image),
                          image->imageName() == isAppImage.processPath ? "app" : "framework"});
    }
    return result;
}

std::string RPTCrashReportTextFormatter::stringValueForCrashReport(
    const Report& report, const std::optional<std::string>& crashReporterKey) {
    // Computed once for the whole log; lp64 sets address widths in the frames, registers and
    // images.
    const cecrash::CodeTypeName codeType = codeTypeOf(report);
    const bool lp64 = codeType.lp64;
    const auto& system = *report.systemInfo();
    std::string text;
    // Reserving 64 KiB up front avoids repeated regrowth while the sections are appended.
    text.reserve(64 * 1024);

    // Header.
    text += pf::format("Incident Identifier: %@\n",
                       report.uuidRef() ? report.uuidRef()->canonicalString() : kPlaceholder);
    text += pf::format("CrashReporter Key:   %@\n", crashReporterKey && !crashReporterKey->empty()
                                                        ? *crashReporterKey
                                                        : std::string(kPlaceholder));
    text += pf::format("Hardware Model:      %@\n",
                       report.hasMachineInfo() ? orPlaceholder(report.machineInfo()->modelName())
                                               : std::string(kPlaceholder));
    std::string processName = kPlaceholder, processId = kPlaceholder, processPath = kPlaceholder;
    std::string parentName = kPlaceholder, parentId = kPlaceholder;
    if (report.hasProcessInfo()) {
        const auto& process = *report.processInfo();
        processName = orPlaceholder(process.processName());
        processId = pf::format("%llu", static_cast<unsigned long long>(process.processID()));
        // Only the path is anonymized; the process and parent names print as reported.
        if (process.processPath()) processPath = anonymized(*process.processPath());
        parentName = orPlaceholder(process.parentProcessName());
        parentId = pf::format("%llu", static_cast<unsigned long long>(process.parentProcessID()));
    }
    text += pf::format("Process:         %@ [%@]\n", processName, processId);
    text += pf::format("Path:            %@\n", processPath);
    text += pf::format("Identifier:      %@\n", report.applicationInfo()->applicationIdentifier());
    text += pf::format("Version:         %@\n", report.applicationInfo()->applicationVersion());
    text += pf::format("Code Type:       %@\n", codeType.name);
    text += pf::format("Parent Process:  %@ [%@]\n", parentName, parentId);
    text += "\n";

    // System.
    std::string date = kPlaceholder;
    if (system.timestamp()) {
        // A fixed POSIX locale and UTC make the printed timestamp independent of the device's
        // locale and time zone.
        pf::DateFormatter formatter({.dateFormat = "yyyy'-'MM'-'dd'T'HH':'mm':'ss'Z'",
                                     .localeIdentifier = "en_US_POSIX",
                                     .timeZone = pf::TimeZone::utc()});
        date = formatter.stringFromDate(*system.timestamp());
    }
    text += pf::format("Date/Time:       %@\n", date);
    text += pf::format(
        "OS Version:      %@ %@ (%@)\n", cecrash::operatingSystemName(system.operatingSystem()),
        system.operatingSystemVersion(), orPlaceholder(system.operatingSystemBuild()));
    text += "Report Version:  104\n";
    text += "\n";

    // Exception.
    const auto& signal = *report.signalInfo();
    text += pf::format("Exception Type:  %@\n", signal.name());
    text += pf::format("Exception Codes: %@ at 0x%llx\n", signal.code(),
                       static_cast<unsigned long long>(signal.address()));
    // Looked up once and reused by the header, the selector lookup and the register dump.
    const auto crashed = crashedThread(report);
    if (crashed) {
        text += pf::format("Crashed Thread:  %ld\n", static_cast<long>(crashed->threadNumber()));
    }
    text += "\n";

    // An uncaught exception takes precedence. The register-based selector lookup runs only when
    // there is no exception and a crashed thread exists.
    if (report.hasExceptionInfo()) {
        const auto& exception = *report.exceptionInfo();
        text += "Application Specific Information:\n";
        text += pf::format("*** Terminating app due to uncaught exception '%@', reason: '%@'\n",
                           exception.exceptionName(), exception.exceptionReason());
        text += "\n";
    } else if (crashed) {
        // 64-bit code reads x1; 32-bit code tries r1, then r2.
        auto selector = selectorForRegisterWithName(lp64 ? "x1" : "r1", *crashed, report);
        if (!selector && !lp64) selector = selectorForRegisterWithName("r2", *crashed, report);
        if (selector) {
            text += "Application Specific Information:\n";
            text +=
                pf::format("Selector name found in current argument registers: %@\n", *selector);
            text += "\n";
        }
    }

    // The backtrace is written only when the exception carries at least one frame; its frames
    // number from 0, like thread frames.
    if (report.hasExceptionInfo() && report.exceptionInfo()->stackFrames() &&
        !report.exceptionInfo()->stackFrames()->empty()) {
        text += "Last Exception Backtrace:\n";
        std::int64_t index = 0;
        for (const auto& frame : *report.exceptionInfo()->stackFrames()) {
            text += rpt_formatStackFrame(*frame, index++, report, lp64);
        }
        text += "\n";
    }

    // Threads.
    for (const auto& thread : report.threads()) {
        text += pf::format(thread->crashed() ? "Thread %ld Crashed:\n" : "Thread %ld:\n",
                           static_cast<long>(thread->threadNumber()));
        std::int64_t index = 0;
        for (const auto& frame : thread->stackFrames()) {
            text += rpt_formatStackFrame(*frame, index++, report, lp64);
        }
        text += "\n";
    }

    // The crashed thread's registers.
    if (crashed) {
        text += pf::format("Thread %ld crashed with %@ Thread State:\n",
                           static_cast<long>(crashed->threadNumber()), codeType.name);
        // The ARM check uses the machine's processor rather than the code type, so r12 is printed
        // as ip only on 32-bit ARM machines.
        const bool arm32 = report.hasMachineInfo() &&
                           isMach(report.machineInfo()->processorInfo()) &&
                           report.machineInfo()->processorInfo()->type() == cecrash::kCpuTypeARM;
        std::size_t column = 0;
        for (const auto& reg : crashed->registers()) {
            std::string name = reg->registerName();
            if (arm32 && name == "r12") name = "ip";
            text += pf::format(lp64 ? "%6s: 0x%016llx " : "%6s: 0x%08llx ", name,
                               static_cast<unsigned long long>(reg->registerValue()));
            // Four registers per line; a partial last row gets its own line feed below. Five
            // registers give one full row and a row holding only the fifth.
            if (++column % 4 == 0) text += "\n";
        }
        if (column % 4 != 0) text += "\n";
        text += "\n";
    }

    // Images.
    text += "Binary Images:\n";
    const AppImageTest isAppImage(report);
    for (const auto& image : sortedImages(report)) {
        const std::uint64_t base = image->imageBaseAddress();
        // The end address is inclusive: size 0x8000 at 0x100000000 ends at 0x100007fff, and a size
        // of 0 or 1 gives an end equal to the base.
        const std::uint64_t end = image->imageSize() > 1 ? base + image->imageSize() - 1 : base;
        // %#18llx counts the 0x prefix within its 18-character width. "+" marks the app's images,
        // and an empty image name prints no path.
        text += pf::format(
            lp64 ? "%#18llx - %#18llx %@%@ %@  <%@> %@\n" : "%#10llx - %#10llx %@%@ %@  <%@> %@\n",
            static_cast<unsigned long long>(base), static_cast<unsigned long long>(end),
            isAppImage(*image) ? "+" : " ", pf::FileManager::lastPathComponent(image->imageName()),
            rpt_archNameFromImageInfo(*image), image->imageUUID().value_or(kPlaceholder),
            image->imageName().empty() ? std::string() : anonymized(image->imageName()));
    }
    return text;
}
