// Stand-in for the Wiener VM-USB bridge library "xx_usb": the one simulated
// bridge leads to the crate simulator instead of a USB device. Plain C++,
// no Qt: this library is loaded into the program.

#include "simclient.h"
#include "socketpath.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>

namespace {

constexpr int MaximumDevices = 32;          // capacity of the caller's record array
constexpr long BridgeFirmwareWord = 0x0A05; // answered for register 0

constexpr short VmeBusError = -2;
constexpr short BridgeNotAnswering = -5;

// What a found device record points at: where its crate simulator listens.
struct SimulatedUsbDevice
{
    std::string socketPath;
};

// The one bridge there is. A device search may run while another thread
// opens the device found before: both hold the lock.
std::mutex deviceMutex;
SimulatedUsbDevice theDevice;

// Bus-cycle calls so far, for tests that check a back-end leaves the library alone.
std::atomic<long> cycleCalls { 0 };

} // namespace

extern "C" {

struct usb_device;

struct usb_dev_handle
{
    explicit usb_dev_handle(const std::string &path) : client(path) {}
    SimClient client;
};

struct xxusb_device_type
{
    struct usb_device *usbdev;
    char SerialString[64];
};

__attribute__((visibility("default"))) short xxusb_devices_find(xxusb_device_type *records)
{
    if (!records)
        return 0;
    std::memset(records, 0, sizeof(xxusb_device_type) * MaximumDevices);
    const std::string path = SimSocketPath::defaultPath();
    SimClient probe(path);
    probe.setTimeoutMilliseconds(1000);
    int32_t code = 0;
    std::string serial;
    if (!probe.transact(SimProtocol::OpHello, std::string(), &code, &serial) || code != SimProtocol::Ok)
        return 0;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        theDevice.socketPath = path;
    }
    records[0].usbdev = reinterpret_cast<usb_device *>(&theDevice);
    std::strncpy(records[0].SerialString, serial.c_str(), sizeof records[0].SerialString - 1);
    return 1;
}

__attribute__((visibility("default"))) usb_dev_handle *xxusb_device_open(struct usb_device *device)
{
    if (!device)
        return nullptr;
    const SimulatedUsbDevice *simulated = reinterpret_cast<const SimulatedUsbDevice *>(device);
    std::string path;
    {
        std::lock_guard<std::mutex> lock(deviceMutex);
        path = simulated->socketPath;
    }
    usb_dev_handle *handle = new usb_dev_handle(path);
    if (!handle->client.open()) {
        delete handle;
        return nullptr;
    }
    return handle;
}

__attribute__((visibility("default"))) short xxusb_device_close(usb_dev_handle *handle)
{
    delete handle;
    return 0;
}

__attribute__((visibility("default"))) int xxusb_register_read(usb_dev_handle *handle, short registerNumber,
                                                              long *value)
{
    if (!handle || !value)
        return -1;
    *value = registerNumber == 0 ? BridgeFirmwareWord : 0;
    return 0;
}

__attribute__((visibility("default"))) short VME_read_16(usb_dev_handle *handle, short addressModifier,
                                                        long address, long *data)
{
    ++cycleCalls;
    if (!handle || !data)
        return BridgeNotAnswering;
    uint16_t datum = 0;
    int32_t code = 0;
    if (!handle->client.read16(static_cast<uint32_t>(address), static_cast<uint16_t>(addressModifier), &datum,
                               &code)) {
        *data = 0;
        return BridgeNotAnswering;
    }
    *data = code == SimProtocol::Ok ? datum : 0;
    return code == SimProtocol::Ok ? 0 : VmeBusError;
}

__attribute__((visibility("default"))) short VME_write_16(usb_dev_handle *handle, short addressModifier,
                                                         long address, long data)
{
    ++cycleCalls;
    if (!handle)
        return BridgeNotAnswering;
    int32_t code = 0;
    if (!handle->client.write16(static_cast<uint32_t>(address), static_cast<uint16_t>(addressModifier),
                                static_cast<uint16_t>(data), &code))
        return BridgeNotAnswering;
    return code == SimProtocol::Ok ? 0 : VmeBusError;
}

// Not part of the vendor interface: how many bus cycles the caller asked for.
__attribute__((visibility("default"))) long orvo_sim_cycle_calls()
{
    return cycleCalls;
}

} // extern "C"
