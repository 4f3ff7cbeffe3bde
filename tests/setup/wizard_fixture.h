// The installer wizard tests' common ground: a scratch folder with a registry of its own, the
// build's payload read into memory and the folders setup would offer on this machine.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "Install.h"
#include "platform/registry.h"
#include "setup_fixture.h"

namespace setuptest {

inline const std::string kBuiltPayload = NOL_BINARY_DIR "/setup/payload/payload.cab";

class WizardFixture : public ::testing::Test {
  protected:
    // `name` names the scratch folder.
    void Prepare(const char* name) {
        root_ = TempFolder(name);
        fs::create_directories(root_ / "reg");
        setenv("NOL_REGISTRY_DIR", (root_ / "reg").c_str(), 1);
        setenv("NOL_APPLICATIONS_DIR", (root_ / "apps").c_str(), 1);
        RegResetCache();
        payload_ = ReadAll(kBuiltPayload);
        ASSERT_FALSE(payload_.empty());
        state_.payload = reinterpret_cast<const uint8_t*>(payload_.data());
        state_.payload_size = payload_.size();
        nolsetup::FindFolders(state_);
    }
    void TearDown() override { fs::remove_all(root_); }

    fs::path root_;
    std::string payload_;
    nolsetup::SetupState state_;
};

}  // namespace setuptest
