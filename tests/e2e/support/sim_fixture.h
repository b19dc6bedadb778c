// A test of the dialog against its own ocusim on 127.0.0.1 and a client linked to it.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "HalvoClientWin.h"
#include "dialog_run.h"
#include "guitest.h"
#include "ocusim_process.h"

namespace e2etest {

class SimDialogTest : public guitest::GuiTest {
  protected:
    // Starts ocusim with these options and links the client to it.
    void startSim(const std::vector<std::string>& args) {
        sim = std::make_unique<ocusimtest::OcusimProcess>(args);
        ASSERT_TRUE(sim->started());
        client = connectClient(sim->hostPort());
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        client.reset();
        HalvoClientWin::SetAircraftOverride("");
    }

    std::unique_ptr<ocusimtest::OcusimProcess> sim;
    std::unique_ptr<HalvoClientWin> client;
};

}  // namespace e2etest
