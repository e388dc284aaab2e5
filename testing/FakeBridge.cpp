#include "testing/FakeBridge.h"

#include <httplib.h>

namespace kxtest {

FakeBridge::FakeBridge() { start(std::make_unique<httplib::Server>()); }

FakeBridge::FakeBridge(std::string host, int port) {
    start(std::make_unique<httplib::Server>(), std::move(host), port);
}

FakeBridge::~FakeBridge() { stop(); }

std::string FakeBridge::url(std::string_view path) const {
    return "http://" + hostAndPort() + std::string(path);
}

}  // namespace kxtest
