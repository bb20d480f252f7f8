// Calls the stand-in bridge libraries from several threads at once, as a
// program with a refresh thread and a GUI thread does: device search, open,
// bus cycles and close on both libraries. Built with ThreadSanitizer, which
// ends the probe with an error on any data race.
//
//     libraryprobe SIMULATOR CRATE_FILE LIBRARY_FOLDER
//
// Starts its own simulator on a private socket and stops it at the end.

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct xxusb_device_type
{
    void *usbdev;
    char SerialString[64];
};

using DevicesFind = short (*)(xxusb_device_type *);
using DeviceOpen = void *(*)(void *);
using DeviceClose = short (*)(void *);
using VmeRead16 = short (*)(void *, short, long, long *);
using CaenInit = int (*)(int, short, short, int32_t *);
using CaenEnd = int (*)(int32_t);
using CaenReadCycle = int (*)(int32_t, uint32_t, void *, int, int);

std::atomic<int> failures { 0 };

void fail(const char *what)
{
    std::fprintf(stderr, "libraryprobe: %s\n", what);
    ++failures;
}

template <typename Function>
Function resolve(void *library, const char *name)
{
    void *symbol = library ? dlsym(library, name) : nullptr;
    if (!symbol) {
        std::fprintf(stderr, "libraryprobe: %s is missing\n", name);
        std::exit(1);
    }
    return reinterpret_cast<Function>(symbol);
}

bool waitForSocket(const std::string &path)
{
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        const bool up = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
        close(fd);
        if (up)
            return true;
        usleep(50000);
    }
    return false;
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: libraryprobe SIMULATOR CRATE_FILE LIBRARY_FOLDER\n");
        return 2;
    }
    // mkdtemp replaces the X's in place, so the template must be a writable array; folder then
    // points into it and stays valid for the rest of main, including inside stopSimulator.
    char folderTemplate[] = "/tmp/orvo-library-probe-XXXXXX";
    const char *folder = mkdtemp(folderTemplate);
    if (!folder) {
        std::perror("libraryprobe: mkdtemp");
        return 1;
    }
    const std::string socketPath = std::string(folder) + "/crate.sock";
    const std::string stateFolder = std::string(folder) + "/state";
    // Set before the fork and before either library is loaded, so the forked simulator and this
    // process both have the private socket path in their environment.
    setenv("ORVO_CRATE_SIM_SOCKET", socketPath.c_str(), 1);

    std::vector<std::string> arguments = { argv[1], "--crate", argv[2], "--socket", socketPath, "--state", stateFolder };
    // execv needs a null-terminated array of mutable char pointers; these point into the strings
    // of arguments, which must stay alive until the exec call.
    std::vector<char *> pointers;
    for (std::string &argument : arguments)
        pointers.push_back(&argument[0]);
    pointers.push_back(nullptr);
    // The simulator ends with the probe, also when a race report ends the probe at once.
    const pid_t simulator = fork();
    if (simulator < 0) {
        std::perror("libraryprobe: cannot start the simulator");
        return 1;
    }
    if (simulator == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // Only stdout goes to /dev/null, so the simulator's error output still reaches the probe's
        // stderr; if open fails, dup2 fails too and stdout is kept.
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execv(argv[1], pointers.data());
        // _exit rather than exit, so a failed execv does not run the parent's exit handlers or
        // flush stdio buffers copied by fork; 127 is the shell's status for a command that could
        // not be run.
        _exit(127);
    }
    // Sends SIGTERM and reaps the child before removing the folder, so the simulator no longer
    // holds the socket or its state files. The shell command puts the folder in single quotes; the
    // name comes from the fixed template, which holds no quote.
    auto stopSimulator = [&] {
        kill(simulator, SIGTERM);
        waitpid(simulator, nullptr, 0);
        const std::string command = std::string("rm -rf '") + folder + "'";
        if (std::system(command.c_str()) != 0)
            std::fprintf(stderr, "libraryprobe: %s was left behind\n", folder);
    };
    if (!waitForSocket(socketPath)) {
        fail("the simulator did not come up");
        stopSimulator();
        return 1;
    }

    const std::string libraries = argv[3];
    // RTLD_NOW resolves every symbol at load time, so a library with an unmet dependency fails
    // here. RTLD_LOCAL keeps each library's symbols from resolving the other's. A failed dlopen
    // gives null, which resolve reports as a missing symbol.
    void *xxusb = dlopen((libraries + "/libxx_usb.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    void *caen = dlopen((libraries + "/libCAENVME.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto devicesFind = resolve<DevicesFind>(xxusb, "xxusb_devices_find");
    const auto deviceOpen = resolve<DeviceOpen>(xxusb, "xxusb_device_open");
    const auto deviceClose = resolve<DeviceClose>(xxusb, "xxusb_device_close");
    const auto read16 = resolve<VmeRead16>(xxusb, "VME_read_16");
    const auto caenInit = resolve<CaenInit>(caen, "CAENVME_Init");
    const auto caenEnd = resolve<CaenEnd>(caen, "CAENVME_End");
    const auto caenRead = resolve<CaenReadCycle>(caen, "CAENVME_ReadCycle");

    // Two threads search and open the VM-USB while two others use the V1718
    // and two more cycle on one VM-USB handle they share. (The searching
    // threads share nothing else, so that no lock of ours orders them.)
    xxusb_device_type records[32];
    // The search runs once on the main thread before any worker starts, and exactly one device
    // must be found; the first record's usbdev opens the handle that the shared-handle threads
    // use.
    if (devicesFind(records) != 1) {
        fail("the VM-USB library finds no simulator");
        stopSimulator();
        return 1;
    }
    // Opened before the threads start and closed only after all have joined, so the handle
    // outlives every cycle made on it; two threads use it at once with no lock of the probe's.
    void *shared = deviceOpen(records[0].usbdev);
    std::vector<std::thread> threads;
    // Each of the two passes starts three threads, six in all. The lambdas capture the resolved
    // function pointers and shared by reference, which stay valid until the joins below.
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&] {
            for (int round = 0; round < 40; ++round) {
                xxusb_device_type found[32];
                if (devicesFind(found) != 1) {
                    fail("device search failed");
                    continue;
                }
                void *handle = deviceOpen(found[0].usbdev);
                long datum = 0;
                // Short-circuit evaluation skips the read when the open gave null and counts that
                // as a failure; otherwise the A16 read at 0x405C must return status 0 and the
                // value 0x6F72.
                if (!handle || read16(handle, 0x29, 0x405C, &datum) != 0 || datum != 0x6F72)
                    fail("a VM-USB cycle failed");
                deviceClose(handle);
            }
        });
        threads.emplace_back([&] {
            for (int round = 0; round < 100; ++round) {
                long datum = 0;
                // Reads a different offset from the searching threads, 0x405E, with its own
                // expected value, so a reply to the wrong cycle is caught as a failure.
                if (read16(shared, 0x29, 0x405E, &datum) != 0 || datum != 0x766F)
                    fail("a cycle on the shared VM-USB handle failed");
            }
        });
        threads.emplace_back([&] {
            for (int round = 0; round < 40; ++round) {
                int32_t handle = 0;
                // Each round opens and ends its own handle; when Init fails the round is skipped
                // without calling CAENVME_End.
                if (caenInit(0, 0, 0, &handle) != 0) {
                    fail("CAENVME_Init failed");
                    continue;
                }
                uint16_t datum = 0;
                // Reads the same register offset 0x5C as the VM-USB threads, but at base 0xC000,
                // and expects the same value as the read at 0x405C.
                if (caenRead(handle, 0xC05C, &datum, 0x29, 2) != 0 || datum != 0x6F72)
                    fail("a V1718 cycle failed");
                caenEnd(handle);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    deviceClose(shared);
    stopSimulator();
    // Read only after every thread has joined, so no increment can still be pending.
    if (failures)
        return 1;
    // threads.size() is 6 here: three threads for each of the two passes.
    std::printf("libraryprobe: %d threads used both libraries at once without a failure\n", int(threads.size()));
    return 0;
}
