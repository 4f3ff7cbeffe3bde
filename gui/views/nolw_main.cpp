// nolw: the job list program. One per user: a second start hands its arguments and working folder
// to the running one and ends. Without a display it runs on the offscreen platform, so that
// "-batch" works on a machine without one.
#include <clocale>
#include <cstdio>

#include "NolwSession.h"
#include "platform/process_end.h"

int main(int argc, char** argv) {
    // The threads Qt ends when its application object and its static objects go are gone
    // before the process is: first, so that this wait comes after those ends.
    nol::WaitForThreadsAtExit();
    std::setlocale(LC_ALL, "");
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);

    nolw::Session session;
    if (session.Begin(argc, argv)) session.Exec();
    session.End();
    return session.ExitCode();
}
