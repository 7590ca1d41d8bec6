// The progress of a synchronisation over the control channel: event lines before the reply,
// delivered in order to a client that asked for them; events a client does not know are passed
// over, and a client that reads only the reply still gets it.
#include <gtest/gtest.h>

#include "app/progress_line.h"
#include "control/control_client.h"
#include "control/control_server.h"
#include "control/control_socket.h"
#include "support/temp_folder.h"

namespace quorvane::app {
namespace {

using namespace std::chrono_literals;
using control::ControlEvent;
using control::ControlReply;
using control::ControlRequest;
using control::ControlServer;

TEST(ProgressEventsTest, ComeBeforeTheReplyAndUnknownOnesArePassedOver) {
    testing::TempFolder temp;
    const std::string folder = temp / "run";
    ASSERT_FALSE(control::PrepareSocketFolder(folder));
    const std::string path = folder + "/control.sock";
    const SyncProgressState first{0, 2, 0, 300, "a.txt"};
    const SyncProgressState last{2, 2, 300, 300, "dir/b\n.txt"};
    ControlServer server(ControlServer::StreamingHandler(
        [&](const ControlRequest&, const std::function<bool()>&, const ControlServer::EventSender& send) {
            send(ControlEvent{kProgressEvent, ProgressEventData(first)});
            send(ControlEvent{"a-kind-of-later-versions", {{"anything", {1, 2, 3}}}});
            send(ControlEvent{kProgressEvent, ProgressEventData(last)});
            ControlReply reply;
            reply.out = "synchronised\n";
            return reply;
        }));
    std::string problem;
    ASSERT_TRUE(server.Start(path, &problem)) << problem;

    ControlRequest request;
    request.command = "sync";
    std::vector<SyncProgressState> received;
    std::vector<std::string> names;
    const auto answered = control::SendRequest(path, request, 30s, [&](const ControlEvent& event) {
        names.push_back(event.name);
        if (event.name != kProgressEvent) return;
        if (auto state = ProgressFromEventData(event.data)) received.push_back(*state);
    });
    ASSERT_EQ(answered.outcome, control::ClientOutcome::Answered) << answered.problem;
    EXPECT_EQ(answered.reply.out, "synchronised\n");
    EXPECT_EQ(names, (std::vector<std::string>{"progress", "a-kind-of-later-versions", "progress"}));
    EXPECT_EQ(received, (std::vector<SyncProgressState>{first, last}));

    // A client that asks for no events reads past them to the reply.
    const auto plain = control::SendRequest(path, request, 30s);
    ASSERT_EQ(plain.outcome, control::ClientOutcome::Answered) << plain.problem;
    EXPECT_EQ(plain.reply.out, "synchronised\n");
    server.Stop();
}

}  // namespace
}  // namespace quorvane::app
