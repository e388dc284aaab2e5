// Merging a service answer of 500 messages into a thread of 500, as a sync does it: the JSON
// read, the merge, the sort and the save of the settings file. Beside it the bare floor of the
// same bytes: the JSON read and the archive written, no merge. The goal is 50 ms or less per
// merge.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdlib>
#include <string>

#include "bench/RateRatio.h"
#include "platform/FileManager.h"
#include "platform/Json.h"
#include "platform/KeyedArchiver.h"
#include "reporting/feedback/RPTFeedbackManager.h"
#include "testing/TemporaryContainer.h"

namespace {

constexpr int kMessages = 500;
const char* kAppId = "0123456789abcdef0123456789abcdef";

void scratchContainer() {
    static bool done = [] {
        static kxtest::TemporaryContainer container;  // removed when the process ends
        if (!container.create("kx-bench-feedback", "container")) std::abort();
        return true;
    }();
    (void)done;
}

// 500 messages the thread knows (ids 1..500), and an answer with 500 new ones (501..1000).
RPTFeedbackManager::Messages localThread() {
    RPTFeedbackManager::Messages list;
    for (int i = 1; i <= kMessages; ++i) {
        auto m = std::make_shared<RPTFeedbackMessage>();
        m->setText("Local message " + std::to_string(i) + " about the lights in the kitchen");
        m->setIdentifier(i);
        m->setToken("token" + std::to_string(i));
        m->setStatus(i % 2 ? RPTFeedbackMessageStatusDelivered : RPTFeedbackMessageStatusReceived);
        m->setDate(pf::Date(1000.0 * i));
        list.push_back(std::move(m));
    }
    return list;
}

std::string answer() {
    pf::Array messages;
    for (int i = kMessages + 1; i <= 2 * kMessages; ++i) {
        char created[32];
        std::snprintf(created, sizeof created, "2024-01-%02dT%02d:%02d:00Z", 1 + i / 1440 % 28,
                      i / 60 % 24, i % 60);
        messages.push_back(pf::Value(pf::Dictionary{
            {"id", pf::Value(i)},
            {"token", pf::Value("server" + std::to_string(i))},
            {"text",
             pf::Value("Answer " + std::to_string(i) + ": try switching the bridge off and on")},
            {"name", pf::Value("Support")},
            {"email", pf::Value("support@example.com")},
            {"created_at", pf::Value(std::string(created))},
            {"attachments", pf::Value(pf::Array{})}}));
    }
    return pf::json::write(
               pf::Value(pf::Dictionary{
                   {"status", pf::Value("success")},
                   {"token", pf::Value("thread")},
                   {"feedback", pf::Value(pf::Dictionary{{"messages", pf::Value(messages)}})}}))
        .value_or("{}");
}

void BM_MergeAnswerIntoThread(benchmark::State& state) {
    scratchContainer();
    const std::string text = answer();
    for (auto _ : state) {
        state.PauseTiming();
        auto manager = RPTFeedbackManager::create(kAppId, false);
        manager->setShowAlertOnIncomingMessages(false);
        const_cast<RPTFeedbackManager::Messages&>(manager->feedbackList()) = localThread();
        state.ResumeTiming();
        manager->updateMessageListFromResponse(pf::json::read(text));
        benchmark::DoNotOptimize(manager->numberOfMessages());
    }
    state.SetItemsProcessed(state.iterations());
}

// The floor: the same answer read, the same 1000 messages archived and written.
void BM_ReadAndSaveOnly(benchmark::State& state) {
    scratchContainer();
    const std::string text = answer();
    auto manager = RPTFeedbackManager::create(kAppId, false);
    auto all = localThread();
    auto more = localThread();
    all.insert(all.end(), more.begin(), more.end());
    const_cast<RPTFeedbackManager::Messages&>(manager->feedbackList()) = all;
    for (auto _ : state) {
        benchmark::DoNotOptimize(pf::json::read(text));
        manager->saveMessages();
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_MergeAnswerIntoThread)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadAndSaveOnly)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    return kx_bench::runAndPrintRateRatio(argc, argv, "BM_MergeAnswerIntoThread",
                                          "BM_ReadAndSaveOnly", "merge", "read+save",
                                          "merge/floor");
}
