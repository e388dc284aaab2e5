/*
 * packReport writes an eight-byte header, then appends each section of the TestReport as its own
 * length-delimited protobuf field. The fields are 1 system, 2 application, one field 3 per thread,
 * one field 4 per image, 5 exception, 6 signal, 7 process, 8 machine and 9 report info. The
 * generated structures are stack locals whose string and byte fields borrow memory from the
 * TestReport or from local vectors, so each must stay alive until appendMessage has packed it. The
 * optional and has members decide which sections and fields appear, and minimalReport gives a
 * starting point that tests then edit.
 */
#pragma once

// Test support: builds crash report files from a plain description, with the generated
// protobuf-c code, so tests can hand the decoder whole, damaged or unusual reports. Each
// top-level field is packed on its own, so a test can leave out fields the schema requires.

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crashcapture/cecrash.pb-c.h"

namespace cecrash::testing {

struct TestProcessor {
    std::int32_t encoding = 1;
    std::uint64_t type = 0x1000007;
    std::uint64_t subtype = 3;
};

struct TestFrame {
    std::uint64_t pc = 0;
    // Without a symbol the frame is packed with no symbol message at all.
    std::optional<std::string> symbol = {};
    std::uint64_t start = 0;
};

struct TestThread {
    std::uint32_t number = 0;
    bool crashed = false;
    std::vector<TestFrame> frames = {};
    std::vector<std::pair<std::string, std::uint64_t>> registers = {};
};

struct TestImage {
    std::uint64_t base = 0;
    std::uint64_t size = 0;
    std::string name;
    // has_uuid is set whenever a UUID is given, so an empty vector is still marked present.
    std::optional<std::vector<std::uint8_t>> uuid = {};
    std::optional<TestProcessor> codeType = {};
};

struct TestMachine {
    std::optional<std::string> model = {};
    // Present by default; set it to nullopt to pack a machine section without a processor.
    std::optional<TestProcessor> processor = TestProcessor{};
    std::uint32_t processorCount = 4;
    std::uint32_t logicalProcessorCount = 8;
};

struct TestProcess {
    std::optional<std::string> name = {};
    std::uint32_t id = 0;
    std::optional<std::string> path = {};
    std::optional<std::string> parentName = {};
    std::uint32_t parentId = 0;
    bool native = true;
    std::optional<std::uint64_t> startTime = {};
};

struct TestException {
    std::string name;
    std::string reason;
    std::vector<TestFrame> frames = {};
};

struct TestReport {
    std::optional<std::int32_t> os = 1;
    std::string osVersion = "9.3.1";
    std::optional<std::string> osBuild = {};
    std::int32_t architecture = 1;
    std::int64_t timestamp = 0;
    // Clearing hasSystem, hasApplication or hasSignal drops that whole section from the file.
    bool hasSystem = true;
    std::optional<TestMachine> machine = {};
    std::string identifier = "com.example.app";
    std::string version = "1.0";
    bool hasApplication = true;
    std::optional<TestProcess> process = {};
    std::string signalName = "SIGSEGV";
    std::string signalCode = "SEGV_MAPERR";
    std::uint64_t signalAddress = 0;
    bool hasSignal = true;
    // The Mach exception as its type followed by its codes.
    std::optional<std::pair<std::uint64_t, std::vector<std::uint64_t>>> mach = {};
    std::vector<TestThread> threads = {};
    std::vector<TestImage> images = {};
    std::optional<TestException> exception = {};
    std::optional<std::vector<std::uint8_t>> uuid = {};
    bool userRequested = false;
};

namespace detail {

// Base-128 varint, low seven bits first, with the high bit set on all but the last byte: 300
// becomes 0xAC 0x02, and 0 still writes one byte.
inline void appendVarint(std::vector<std::uint8_t>* out, std::uint64_t value) {
    do {
        std::uint8_t byte = value & 0x7f;
        value >>= 7;
        out->push_back(byte | (value ? 0x80 : 0));
    } while (value);
}

// Appends field number `field` holding the packed message.
inline void appendMessage(std::vector<std::uint8_t>* out, unsigned field,
                          const ProtobufCMessage* message) {
    // Sizing first makes the buffer match exactly what protobuf_c_message_pack writes.
    std::vector<std::uint8_t> body(protobuf_c_message_get_packed_size(message));
    protobuf_c_message_pack(message, body.data());
    // The tag is the field number shifted left three bits plus wire type 2, so field 3 gives 0x1A;
    // writing the same tag once per thread or image yields several occurrences of that field.
    appendVarint(out, (field << 3) | 2);
    appendVarint(out, body.size());
    out->insert(out->end(), body.begin(), body.end());
}

// Borrows the string's buffer without copying; the const_cast only fits the generated char*
// fields.
inline char* text(const std::string& s) { return const_cast<char*>(s.c_str()); }

inline ProtobufCBinaryData bytes(const std::vector<std::uint8_t>& b) {
    return {b.size(), const_cast<std::uint8_t*>(b.data())};
}

// Owns the generated structures of one frame list.
struct Frames {
    std::vector<Cecrash__CrashReport__Symbol> symbols;
    std::vector<Cecrash__CrashReport__Thread__StackFrame> frames;
    std::vector<Cecrash__CrashReport__Thread__StackFrame*> pointers;

    // Both vectors are sized before any address is taken, so the pointers into them stay valid;
    // the object must stay alive until the message using them is packed.
    explicit Frames(const std::vector<TestFrame>& list) {
        symbols.resize(list.size());
        frames.resize(list.size());
        for (std::size_t i = 0; i < list.size(); ++i) {
            cecrash__crash_report__thread__stack_frame__init(&frames[i]);
            frames[i].pc = list[i].pc;
            // Frames without a symbol keep the null symbol pointer set by init.
            if (list[i].symbol) {
                cecrash__crash_report__symbol__init(&symbols[i]);
                symbols[i].name = text(*list[i].symbol);
                symbols[i].start_address = list[i].start;
                frames[i].symbol = &symbols[i];
            }
            pointers.push_back(&frames[i]);
        }
    }
};

inline Cecrash__CrashReport__Processor processor(const TestProcessor& p) {
    Cecrash__CrashReport__Processor m;
    cecrash__crash_report__processor__init(&m);
    m.has_encoding = true;
    // The encoding is cast without a range check, so tests can write values the enum does not
    // name.
    m.encoding = static_cast<Cecrash__CrashReport__Processor__TypeEncoding>(p.encoding);
    m.type = p.type;
    m.subtype = p.subtype;
    return m;
}

}  // namespace detail

// Returns the report file: header, version byte and the message.
inline std::vector<std::uint8_t> packReport(const TestReport& r, std::uint8_t version = 1) {
    using namespace detail;
    // Seven magic characters plus the version byte; passing another version lets tests write files
    // of other versions.
    std::vector<std::uint8_t> out = {'c', 'e', 'c', 'r', 'a', 's', 'h', version};

    if (r.hasSystem) {
        Cecrash__CrashReport__SystemInfo m;
        cecrash__crash_report__system_info__init(&m);
        // A nullopt os leaves has_operating_system false, so the field is left out.
        if (r.os) {
            m.has_operating_system = true;
            m.operating_system =
                static_cast<Cecrash__CrashReport__SystemInfo__OperatingSystem>(*r.os);
        }
        m.os_version = text(r.osVersion);
        m.architecture = static_cast<Cecrash__Architecture>(r.architecture);
        m.timestamp = r.timestamp;
        if (r.osBuild) m.os_build = text(*r.osBuild);
        appendMessage(&out, 1, &m.base);
    }
    if (r.hasApplication) {
        Cecrash__CrashReport__ApplicationInfo m;
        cecrash__crash_report__application_info__init(&m);
        m.identifier = text(r.identifier);
        m.version = text(r.version);
        appendMessage(&out, 2, &m.base);
    }
    for (const TestThread& t : r.threads) {
        // frames, regs and regPointers live through this iteration, until appendMessage has packed
        // the thread.
        Frames frames(t.frames);
        std::vector<Cecrash__CrashReport__Thread__RegisterValue> regs(t.registers.size());
        std::vector<Cecrash__CrashReport__Thread__RegisterValue*> regPointers;
        for (std::size_t i = 0; i < regs.size(); ++i) {
            cecrash__crash_report__thread__register_value__init(&regs[i]);
            regs[i].name = text(t.registers[i].first);
            regs[i].value = t.registers[i].second;
            regPointers.push_back(&regs[i]);
        }
        Cecrash__CrashReport__Thread m;
        cecrash__crash_report__thread__init(&m);
        m.thread_number = t.number;
        m.crashed = t.crashed;
        m.n_frames = frames.pointers.size();
        m.frames = frames.pointers.data();
        m.n_registers = regPointers.size();
        m.registers = regPointers.data();
        appendMessage(&out, 3, &m.base);
    }
    for (const TestImage& i : r.images) {
        Cecrash__CrashReport__BinaryImage m;
        cecrash__crash_report__binary_image__init(&m);
        m.base_address = i.base;
        m.size = i.size;
        m.name = text(i.name);
        if (i.uuid) {
            m.has_uuid = true;
            m.uuid = bytes(*i.uuid);
        }
        // Declared outside the if so its address stays valid through packing; without codeType,
        // code_type stays null and this is never read.
        Cecrash__CrashReport__Processor codeType;
        if (i.codeType) {
            codeType = processor(*i.codeType);
            m.code_type = &codeType;
        }
        appendMessage(&out, 4, &m.base);
    }
    if (r.exception) {
        Frames frames(r.exception->frames);
        Cecrash__CrashReport__Exception m;
        cecrash__crash_report__exception__init(&m);
        m.name = text(r.exception->name);
        m.reason = text(r.exception->reason);
        m.n_frames = frames.pointers.size();
        m.frames = frames.pointers.data();
        appendMessage(&out, 5, &m.base);
    }
    if (r.hasSignal) {
        Cecrash__CrashReport__Signal m;
        cecrash__crash_report__signal__init(&m);
        m.name = text(r.signalName);
        m.code = text(r.signalCode);
        m.address = r.signalAddress;
        Cecrash__CrashReport__Signal__MachException mach;
        // mach and codes sit at this scope for the same reason; codes is a copy because the
        // generated field needs a non-const pointer and r is const.
        std::vector<std::uint64_t> codes;
        if (r.mach) {
            cecrash__crash_report__signal__mach_exception__init(&mach);
            codes = r.mach->second;
            mach.type = r.mach->first;
            mach.n_codes = codes.size();
            mach.codes = codes.data();
            m.mach_exception = &mach;
        }
        appendMessage(&out, 6, &m.base);
    }
    if (r.process) {
        Cecrash__CrashReport__ProcessInfo m;
        cecrash__crash_report__process_info__init(&m);
        if (r.process->name) m.process_name = text(*r.process->name);
        m.process_id = r.process->id;
        if (r.process->path) m.process_path = text(*r.process->path);
        if (r.process->parentName) m.parent_process_name = text(*r.process->parentName);
        m.parent_process_id = r.process->parentId;
        m.native = r.process->native;
        if (r.process->startTime) {
            m.has_start_time = true;
            m.start_time = *r.process->startTime;
        }
        appendMessage(&out, 7, &m.base);
    }
    if (r.machine) {
        Cecrash__CrashReport__MachineInfo m;
        cecrash__crash_report__machine_info__init(&m);
        if (r.machine->model) m.model = text(*r.machine->model);
        Cecrash__CrashReport__Processor p;
        if (r.machine->processor) {
            p = processor(*r.machine->processor);
            m.processor = &p;
        }
        m.processor_count = r.machine->processorCount;
        m.logical_processor_count = r.machine->logicalProcessorCount;
        appendMessage(&out, 8, &m.base);
    }
    // The default report has neither, so it carries no field 9.
    if (r.uuid || r.userRequested) {
        Cecrash__CrashReport__ReportInfo m;
        cecrash__crash_report__report_info__init(&m);
        m.user_requested = r.userRequested;
        if (r.uuid) {
            m.has_uuid = true;
            m.uuid = bytes(*r.uuid);
        }
        appendMessage(&out, 9, &m.base);
    }
    return out;
}

// A small report that decodes: one crashed thread with one frame, one image.
inline TestReport minimalReport() {
    TestReport r;
    // The frame's pc 0x1010 lies within the image spanning 0x1000 up to 0x2000; system,
    // application and signal come from the defaults.
    r.threads = {{.number = 0, .crashed = true, .frames = {{.pc = 0x1010}}}};
    r.images = {{.base = 0x1000, .size = 0x1000, .name = "/app/bin"}};
    return r;
}

}  // namespace cecrash::testing
