/*
 * Decodes a crash report file made of a 7-byte "cecrash" tag, a version byte of 1, then one
 * protobuf-c message. initWithData runs decodeCrashData, which checks the header and unpacks the
 * message. It then runs extractAll, which copies each section into the immutable record types in a
 * fixed order and stops at the first missing required field. Every failure goes through fail,
 * which sets the error and returns false, and a report whose decode or extraction fails is never
 * returned. imageForAddress then answers address lookups over the extracted images.
 */
#include "crashcapture/CECrashReport.h"

#include <cstring>

#include "crashcapture/Support.h"
#include "crashcapture/cecrash.pb-c.h"
#include "platform/Bundle.h"
#include "platform/Format.h"

namespace cecrash {

namespace {

using SystemMsg = Cecrash__CrashReport__SystemInfo;
using ProcessorMsg = Cecrash__CrashReport__Processor;
using FrameMsg = Cecrash__CrashReport__Thread__StackFrame;
using SymbolMsg = Cecrash__CrashReport__Symbol;

// The 7 letters of the tag are compared. The array's eighth position, its terminating zero, is
// where the file holds the version byte, so kHeaderLength counts the tag plus the version.
constexpr char kHeader[] = "cecrash";
constexpr std::size_t kHeaderLength = 8;
constexpr std::uint8_t kVersion = 1;
// A Mach exception with this many codes or more is rejected, so a decoded report keeps at most 255
// codes.
constexpr std::size_t kMaxMachCodes = 256;

std::string localized(const char* text) {
    return pf::Bundle::mainBundle()->localizedStringForKey(text, text, "");
}

// Fails the decode: code 2 with the text, looked up as a localizable text unless told not to.
template <class I>
bool fail(pf::ErrorPtr* error, const char* text, bool localizable = true) {
    populate_error<I>(error, ReporterErrorCode::InvalidReport,
                      localizable ? localized(text) : std::string(text));
    // Always returns false, so a caller can write return fail(...) to set the error and leave in
    // one step.
    return false;
}

// A null pointer becomes nothing; any other text is copied.
std::optional<std::string> optionalText(const char* text) {
    if (!text) return std::nullopt;
    return std::string(text);
}

// A missing processor section is an error here, so callers that treat it as optional test for null
// before calling. The encoding is cast unchecked, so any number from the file is kept.
template <class I>
std::shared_ptr<const CECrashReportProcessorInfo<I>> extractProcessorInfo(const ProcessorMsg* p,
                                                                          pf::ErrorPtr* error) {
    if (!p) {
        fail<I>(error, "Crash report is missing processor info section");
        return nullptr;
    }
    return std::make_shared<const CECrashReportProcessorInfo<I>>(
        static_cast<CECrashReportProcessorTypeEncoding>(p->encoding), p->type, p->subtype);
}

template <class I>
std::shared_ptr<const CECrashReportSymbolInfo<I>> extractSymbolInfo(const SymbolMsg& s) {
    // A symbol with no name gets an empty name rather than failing the report.
    return std::make_shared<const CECrashReportSymbolInfo<I>>(
        s.name ? s.name : "", s.start_address, s.has_end_address ? s.end_address : 0);
}

template <class I>
std::shared_ptr<const CECrashReportStackFrameInfo<I>> extractStackFrameInfo(const FrameMsg& f) {
    return std::make_shared<const CECrashReportStackFrameInfo<I>>(
        f.pc, f.symbol ? extractSymbolInfo<I>(*f.symbol) : nullptr);
}

template <class I>
CECrashReportStackFrames<I> extractFrames(FrameMsg* const* frames, std::size_t count) {
    CECrashReportStackFrames<I> result;
    result.reserve(count);
    for (std::size_t i = 0; i < count; ++i) result.push_back(extractStackFrameInfo<I>(*frames[i]));
    return result;
}

// Lets the shared pointer free the unpacked message with protobuf-c's own free call and the
// default allocator (null). The const_cast is needed because the report holds the message as
// const.
struct MessageDeleter {
    void operator()(const Cecrash__CrashReport* message) const {
        cecrash__crash_report__free_unpacked(const_cast<Cecrash__CrashReport*>(message), nullptr);
    }
};

}  // namespace

// Writes two upper-case hex digits per byte, with a dash before bytes 4, 6, 8 and 10. Bytes 0x00
// through 0x0F give 00010203-0405-0607-0809-0A0B0C0D0E0F, 36 characters.
std::string CECrashReportUUID::canonicalString() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

template <class I>
std::shared_ptr<const CECrashReport<I>> CECrashReport<I>::initWithData(
    std::span<const std::uint8_t> data, pf::ErrorPtr* error) {
    // Passkey keeps the constructor usable by make_shared while only class members can create the
    // key. The message stays in decoder_ for the report's life. A failure in either step drops the
    // half-filled report.
    auto report = std::make_shared<CECrashReport>(Passkey{});
    report->decoder_ = decodeCrashData(data, error);
    if (!report->decoder_ || !report->extractAll(*report->decoder_, error)) return nullptr;
    return report;
}

template <class I>
std::shared_ptr<const typename CECrashReport<I>::Message> CECrashReport<I>::decodeCrashData(
    std::span<const std::uint8_t> data, pf::ErrorPtr* error) {
    // The file must be longer than the 8-byte header. A file of exactly 8 bytes has no message and
    // counts as truncated.
    if (data.size() <= kHeaderLength) {
        fail<I>(error, "Could not decode truncated crash log");
        return nullptr;
    }
    if (std::memcmp(data.data(), kHeader, kHeaderLength - 1) != 0) {
        fail<I>(error, "Could not decode invalid crash log header");
        return nullptr;
    }
    // Byte 7 is the version. Only 1 is accepted, and any other value is written into the error
    // text.
    if (data[kHeaderLength - 1] != kVersion) {
        populate_error<I>(
            error, ReporterErrorCode::InvalidReport,
            pf::format(localized("Could not decode unsupported crash report version: %d"),
                       static_cast<int>(data[kHeaderLength - 1])));
        return nullptr;
    }
    // Unpacks everything after the header with the default allocator. A null result means the
    // message bytes did not parse.
    Message* message = cecrash__crash_report__unpack(nullptr, data.size() - kHeaderLength,
                                                     data.data() + kHeaderLength);
    if (!message) {
        fail<I>(error, "An unknown error occured decoding the crash report");
        return nullptr;
    }
    return std::shared_ptr<const Message>(message, MessageDeleter{});
}

// Copies sections in this order: identifier, system, machine, application, process, signal with
// its Mach exception, threads, images, exception. The system, application and signal sections, at
// least one thread and at least one image are required; the rest may be absent. On failure, fields
// already set stay set, but initWithData discards the report.
template <class I>
bool CECrashReport<I>::extractAll(const Message& m, pf::ErrorPtr* error) {
    // Report identifier.
    if (m.report_info && m.report_info->has_uuid) {
        // An identifier present with any length but 16, including 0, fails the report. This
        // message is not looked up for translation.
        if (m.report_info->uuid.len != 16) {
            return fail<I>(error, "Report UUID value is not a standard 16 bytes", false);
        }
        CECrashReportUUID uuid;
        std::memcpy(uuid.bytes.data(), m.report_info->uuid.data, 16);
        uuid_ = uuid;
    }

    // System.
    const SystemMsg* system = m.system_info;
    if (!system) return fail<I>(error, "Crash report is missing System Information section");
    if (!system->os_version) {
        return fail<I>(error, "Crash report is missing System Information OS version field");
    }
    std::optional<pf::Date> timestamp;
    // A timestamp of zero means none. Any other value is taken as whole seconds since the epoch.
    if (system->timestamp != 0)
        timestamp = pf::Date::fromUnixTime(static_cast<double>(system->timestamp));
    systemInfo_ = std::make_shared<const CECrashReportSystemInfo<I>>(
        static_cast<CECrashReportOperatingSystem>(system->operating_system), system->os_version,
        optionalText(system->os_build),
        static_cast<CECrashReportArchitecture>(system->architecture), timestamp);

    // Machine.
    if (const auto* machine = m.machine_info) {
        std::shared_ptr<const CECrashReportProcessorInfo<I>> processor;
        if (machine->processor) {
            processor = extractProcessorInfo<I>(machine->processor, error);
            if (!processor) return false;
        }
        machineInfo_ = std::make_shared<const CECrashReportMachineInfo<I>>(
            optionalText(machine->model), std::move(processor), machine->processor_count,
            machine->logical_processor_count);
    }

    // Application.
    const auto* application = m.application_info;
    if (!application)
        return fail<I>(error, "Crash report is missing Application Information section");
    if (!application->identifier) {
        return fail<I>(error,
                       "Crash report is missing Application Information app identifier field");
    }
    if (!application->version) {
        return fail<I>(error, "Crash report is missing Application Information app version field");
    }
    applicationInfo_ = std::make_shared<const CECrashReportApplicationInfo<I>>(
        application->identifier, application->version);

    // Process.
    if (const auto* process = m.process_info) {
        std::optional<pf::Date> start;
        // Unlike the system timestamp, the start time uses the presence flag, so a start time of 0
        // is kept as a date.
        if (process->has_start_time) {
            start = pf::Date::fromUnixTime(static_cast<double>(process->start_time));
        }
        processInfo_ = std::make_shared<const CECrashReportProcessInfo<I>>(
            optionalText(process->process_name), process->process_id,
            optionalText(process->process_path), start, optionalText(process->parent_process_name),
            process->parent_process_id, process->native != 0);
    }

    // Signal and its Mach exception.
    const auto* signal = m.signal;
    if (!signal) return fail<I>(error, "Crash report is missing Signal Information section");
    if (!signal->name) return fail<I>(error, "Crash report is missing signal name field");
    if (!signal->code) return fail<I>(error, "Crash report is missing signal code field");
    signalInfo_ = std::make_shared<const CECrashReportSignalInfo<I>>(signal->name, signal->code,
                                                                     signal->address);
    if (const auto* mach = signal->mach_exception) {
        if (mach->n_codes >= kMaxMachCodes) {
            return fail<I>(error, "Crash report includes too many Mach Exception codes");
        }
        machExceptionInfo_ = std::make_shared<const CECrashReportMachExceptionInfo<I>>(
            mach->type, std::vector<std::uint64_t>(mach->codes, mach->codes + mach->n_codes));
    }

    // Threads.
    if (m.n_threads == 0) return fail<I>(error, "Crash report is missing thread state information");
    // Each thread keeps its frames and registers in file order. A register without a name fails
    // the whole report, not just that thread.
    threads_.reserve(m.n_threads);
    for (std::size_t t = 0; t < m.n_threads; ++t) {
        const auto& thread = *m.threads[t];
        auto frames = extractFrames<I>(thread.frames, thread.n_frames);
        typename CECrashReportThreadInfo<I>::Registers registers;
        registers.reserve(thread.n_registers);
        for (std::size_t r = 0; r < thread.n_registers; ++r) {
            const auto& reg = *thread.registers[r];
            if (!reg.name) return fail<I>(error, "Missing register name in register value", false);
            registers.push_back(
                std::make_shared<const CECrashReportRegisterInfo<I>>(reg.name, reg.value));
        }
        threads_.push_back(std::make_shared<const CECrashReportThreadInfo<I>>(
            thread.thread_number, std::move(frames), thread.crashed != 0, std::move(registers)));
    }

    // Images.
    if (m.n_binary_images == 0)
        return fail<I>(error, "Crash report is missing binary image information");
    images_.reserve(m.n_binary_images);
    for (std::size_t i = 0; i < m.n_binary_images; ++i) {
        const auto& image = *m.binary_images[i];
        if (!image.name) return fail<I>(error, "Missing image name in image record", false);
        std::optional<pf::Data> uuid;
        // A UUID that is present but empty is treated as absent, so the image reports no UUID.
        if (image.has_uuid && image.uuid.len > 0) {
            uuid = pf::Data(image.uuid.data, image.uuid.data + image.uuid.len);
        }
        std::shared_ptr<const CECrashReportProcessorInfo<I>> codeType;
        // An image's code type is optional. When present, it goes through the same processor
        // extraction as the machine section.
        if (image.code_type) {
            codeType = extractProcessorInfo<I>(image.code_type, error);
            if (!codeType) return false;
        }
        images_.push_back(std::make_shared<const CECrashReportBinaryImageInfo<I>>(
            std::move(codeType), image.base_address, image.size, image.name, uuid));
    }

    // Uncaught exception.
    if (const auto* exception = m.exception) {
        if (!exception->name) return fail<I>(error, "Crash report is missing exception name field");
        if (!exception->reason)
            return fail<I>(error, "Crash report is missing exception reason field");
        std::optional<CECrashReportStackFrames<I>> frames;
        // An exception with zero frames gets no frame list rather than an empty one.
        if (exception->n_frames > 0)
            frames = extractFrames<I>(exception->frames, exception->n_frames);
        exceptionInfo_ = std::make_shared<const CECrashReportExceptionInfo<I>>(
            exception->name, exception->reason, std::move(frames));
    }
    return true;
}

template <class I>
std::shared_ptr<const CECrashReportBinaryImageInfo<I>> CECrashReport<I>::imageForAddress(
    std::uint64_t address) const {
    // Scans linearly in report order, so overlapping images resolve to the first. For base 0x1000
    // and size 0x200, address 0x11FF matches (distance 0x1FF) and 0x1200 does not.
    for (const auto& image : images_) {
        // Compared as a distance from the base: base + size may wrap in a crafted file.
        if (address >= image->imageBaseAddress() &&
            address - image->imageBaseAddress() < image->imageSize()) {
            return image;
        }
    }
    return nullptr;
}

// The definitions are in this file, so only these two instances can be used.
template class CECrashReport<RPT>;
template class CECrashReport<Tally>;

}  // namespace cecrash
