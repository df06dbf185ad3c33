// The libusb-1.0 functions the library calls, over the device table of sim::FakeUsb. Test
// binaries link this instead of the real libusb.
#include <gtest/gtest.h>
#include <libusb.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <utility>

#include "sim/FakeUsb.h"

// A context owns every device list, device object and handle made through it. These sets let the
// misuse checks find them, and let ReleaseContext free whatever is left when the context goes
// away.
struct libusb_context {
    std::set<libusb_device**> lists;
    std::set<libusb_device*> devices;
    std::set<libusb_device_handle*> handles;
};

// Each listing creates one of these per visible device. It holds its own copy of the world
// device's description as it was at listing time, and it is freed when its reference count reaches
// zero.
struct libusb_device {
    libusb_context* context = nullptr;
    sim::FakeUsb::Device description;
    // This first reference belongs to the list that created the object. libusb_open and
    // libusb_ref_device each add one, and Unreference drops one.
    int references = 1;
};

struct libusb_device_handle {
    libusb_device* device = nullptr;
    int generation = 0;  // of the device's model when opened
};

namespace {

// Process-wide state for the simulated world and for every context. Every exported function and
// accessor locks the mutex for its whole body, so none of them may call another one that locks it.
struct State {
    std::mutex mutex;
    bool installed = false;
    // The world's devices in the order they were added. seenGenerations and hiddenLists run
    // parallel to this vector, index by index.
    std::vector<sim::FakeUsb::Device> devices;
    // While these are nonzero, libusb_init and libusb_get_device_list return them in place of
    // succeeding.
    int initError = 0;
    int listError = 0;
    int inits = 0;
    std::set<libusb_context*> contexts;
    libusb_context* defaultContext = nullptr;
    // Counts libusb_init(nullptr) calls not yet matched by libusb_exit(nullptr). The default
    // context is released only when this drops to zero.
    int defaultReferences = 0;
    // Per world device: the model generation last listed and the lists it still misses.
    std::vector<int> seenGenerations;
    std::vector<int> hiddenLists;
    // One armed fault per (requestType, request) pair. Only the transfer whose running count for
    // that pair equals nth fails, and it fails with the stored result.
    std::map<std::pair<uint8_t, uint8_t>, std::pair<int, int>> transferFaults;  // nth, result
    // Running count of transfers per pair since the world was installed. Failed transfers and
    // stale transfers are counted too.
    std::map<std::pair<uint8_t, uint8_t>, int> transferCounts;
    std::vector<sim::FakeUsb::Transfer> transfers;
    // Call counters read back by FakeUsb's accessors. exits counts every libusb_exit call,
    // including misused ones.
    int exits = 0;
    int opens = 0;
    int claims = 0;
    int releases = 0;
    int detaches = 0;
    // The fresh address given to a device when it re-enumerates. It rises by one each time and is
    // never reset by FakeUsb.
    uint8_t nextAddress = 100;
};

State& TheState() {
    // Never destroyed, as libusb's own state is not: a call may still be inside it on another
    // thread while the program ends.
    static auto* state = new State();
    return *state;
}

// Writes to stderr and records a non-fatal gtest failure. The test keeps running, and the calling
// function then returns an error value or does nothing.
void Misuse(const std::string& text) {
    std::fprintf(stderr, "fake libusb: misuse: %s\n", text.c_str());
    ADD_FAILURE() << "fake libusb: " << text;
}

// The context a call names; null names the default context. The caller holds the state mutex.
libusb_context* Resolve(State& state, libusb_context* context, const char* function) {
    if (context == nullptr) {
        context = state.defaultContext;
    }
    // Rejects a context that was exited or never made, and also a null when no default context
    // exists.
    if (context == nullptr || state.contexts.count(context) == 0) {
        Misuse(std::string(function) + " on a context that is not initialised");
        return nullptr;
    }
    return context;
}

// A device is known only while its context is live and still holds it, that is, until its
// reference count has reached zero. A null device is reported as misuse too.
bool KnownDevice(State& state, libusb_device* device, const char* function) {
    if (device != nullptr && device->context != nullptr &&
        state.contexts.count(device->context) != 0 && device->context->devices.count(device) != 0) {
        return true;
    }
    Misuse(std::string(function) + " on a device that is not referenced");
    return false;
}

// Handles store no context pointer, so every live context is searched. A handle that was closed,
// or whose context was exited, is reported as misuse.
bool OpenHandle(State& state, libusb_device_handle* handle, const char* function) {
    for (libusb_context* context : state.contexts) {
        if (context->handles.count(handle) != 0) {
            return true;
        }
    }
    Misuse(std::string(function) + " on a handle that is not open");
    return false;
}

// The fixed string-descriptor indexes that the fake device descriptor advertises for manufacturer,
// product and serial.
constexpr uint8_t kManufacturerIndex = 1;
constexpr uint8_t kProductIndex = 2;
constexpr uint8_t kSerialIndex = 3;

// The descriptor index of a string the device has; 0 for one it lacks.
uint8_t StringIndex(const sim::FakeUsb::Device& device, uint8_t index) {
    // Any index other than the first two selects the serial, so callers pass only the three
    // constants.
    const std::string& text = index == kManufacturerIndex ? device.manufacturer
                              : index == kProductIndex    ? device.product
                                                          : device.serial;
    return text.empty() ? 0 : index;
}

// The caller has already checked that the device is known. When the last list, handle or explicit
// reference lets go, the device is removed from its context and freed.
void Unreference(libusb_device* device) {
    if (--device->references == 0) {
        device->context->devices.erase(device);
        delete device;
    }
}

// Leaves of a context that is going away; reported and released.
void ReleaseContext(libusb_context* context) {
    // Collects what is left into one message, for example "2 device list(s) not freed, 1 device
    // handle(s) open".
    std::string left;
    auto note = [&left](std::size_t count, const char* what) {
        if (count != 0) {
            left += (left.empty() ? "" : ", ") + std::to_string(count) + " " + what;
        }
    };
    note(context->lists.size(), "device list(s) not freed");
    note(context->handles.size(), "device handle(s) open");
    note(context->devices.size(), "device(s) still referenced");
    if (!left.empty()) {
        Misuse("libusb_exit with " + left);
    }
    // Lists are freed without unreferencing their devices, because every device still held is
    // deleted directly below.
    for (libusb_device** list : context->lists) {
        delete[] list;
    }
    for (libusb_device_handle* handle : context->handles) {
        delete handle;
    }
    for (libusb_device* device : context->devices) {
        delete device;
    }
    delete context;
}

// The devices a bus listing shows now, each with its model's current identity. A model that
// re-enumerated since the last listing comes back at a new address, after the lists it misses.
std::vector<sim::FakeUsb::Device> VisibleDevices(State& state) {
    std::vector<sim::FakeUsb::Device> visible;
    for (std::size_t i = 0; i < state.devices.size(); ++i) {
        sim::FakeUsb::Device& device = state.devices[i];
        // A changed Generation means the model re-enumerated. The new generation is recorded, the
        // device is hidden for reappearAfterLists listings, and it gets a fresh address. The
        // address changes as soon as the change is seen, even while the device is hidden.
        if (device.model && device.model->Generation() != state.seenGenerations[i]) {
            state.seenGenerations[i] = device.model->Generation();
            state.hiddenLists[i] = device.reappearAfterLists;
            device.address = state.nextAddress++;
        }
        // Each hidden listing counts down once. For example, with reappearAfterLists = 2 the
        // device is absent from the listing that first sees the change and from the next listing,
        // and it shows in the third. appearAfterLists set by AddDevice delays a new device in the
        // same way.
        if (state.hiddenLists[i] > 0) {
            --state.hiddenLists[i];
            continue;
        }
        // The listing gets a copy. Its product id, and its product name when the model gives a
        // non-empty one, follow the model's current state, while the stored device keeps the
        // values it was added with.
        sim::FakeUsb::Device shown = device;
        if (shown.model) {
            shown.productId = shown.model->ProductId();
            const std::string product = shown.model->Product();
            if (!product.empty()) {
                shown.product = product;
            }
        }
        visible.push_back(shown);
    }
    return visible;
}

}  // namespace

namespace sim {

// Starts a fresh world by resetting devices, injected errors, faults, counts and the transfer
// record. Live contexts and nextAddress are left as they are.
FakeUsb::FakeUsb() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.installed) {
        Misuse("two FakeUsb worlds at once");
    }
    state.installed = true;
    state.devices.clear();
    state.initError = 0;
    state.listError = 0;
    state.inits = 0;
    state.seenGenerations.clear();
    state.hiddenLists.clear();
    state.transferFaults.clear();
    state.transferCounts.clear();
    state.transfers.clear();
    state.exits = state.opens = state.claims = state.releases = state.detaches = 0;
}

// Reports and frees any contexts still open, so the next world starts with none. Transfers, counts
// and faults stay readable until the next world is installed.
FakeUsb::~FakeUsb() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.contexts.empty()) {
        Misuse(std::to_string(state.contexts.size()) + " libusb context(s) never exited");
        for (libusb_context* context : state.contexts) {
            ReleaseContext(context);
        }
        state.contexts.clear();
        state.defaultContext = nullptr;
        state.defaultReferences = 0;
    }
    state.installed = false;
    state.devices.clear();
    state.seenGenerations.clear();
    state.hiddenLists.clear();
    state.initError = 0;
    state.listError = 0;
}

void FakeUsb::AddDevice(const Device& device) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.devices.push_back(device);
    state.seenGenerations.push_back(device.model ? device.model->Generation() : 0);
    state.hiddenLists.push_back(device.appearAfterLists);
}

// Parses a location of the form bus-port.port. For example, "1-2.3" gives bus 1 and ports {2, 3}:
// the dash is at 1, then "2" is read up to the dot at 3, then "3" is read up to the end at 5.
void FakeUsb::AddDevice(const std::string& location, uint16_t vendorId, uint16_t productId,
                        int speed) {
    Device device;
    std::size_t dash = location.find('-');
    device.bus = static_cast<uint8_t>(std::stoi(location.substr(0, dash)));
    std::size_t start = dash + 1;
    // The <= is needed to parse the last number, which ends at the end of the string rather than
    // at a dot. find returns npos there, so dot is clamped to the string's size.
    while (start <= location.size()) {
        std::size_t dot = std::min(location.find('.', start), location.size());
        device.ports.push_back(
            static_cast<uint8_t>(std::stoi(location.substr(start, dot - start))));
        start = dot + 1;
    }
    device.vendorId = vendorId;
    device.productId = productId;
    device.speed = speed;
    {
        State& state = TheState();
        std::lock_guard<std::mutex> lock(state.mutex);
        // The address is 2 plus the number of devices already added, so the first device gets 2
        // and the second gets 3. The lock is released before AddDevice, which takes the same
        // non-recursive mutex again.
        device.address = static_cast<uint8_t>(state.devices.size() + 2);
    }
    AddDevice(device);
}

void FakeUsb::FailInit(int error) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.initError = error;
}

void FakeUsb::FailDeviceList(int error) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.listError = error;
}

int FakeUsb::InitCount() const {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.inits;
}

// Arms one fault per pair. A later call for the same pair replaces it, and nth counts that pair's
// transfers from the moment the world was installed.
void FakeUsb::FailTransfer(uint8_t requestType, uint8_t request, int nth, int result) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.transferFaults[{requestType, request}] = {nth, result};
}

int FakeUsb::ExitCount() const {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.exits;
}

// Sums the handles still open across all live contexts, including the default context.
int FakeUsb::OpenHandles() const {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    std::size_t count = 0;
    for (libusb_context* context : state.contexts) {
        count += context->handles.size();
    }
    return static_cast<int>(count);
}

int FakeUsb::OpenCount() const {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.opens;
}

int FakeUsb::ClaimCount() const {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.claims;
}

int FakeUsb::ReleaseCount() const {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.releases;
}

int FakeUsb::DetachCount() const {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.detaches;
}

std::vector<FakeUsb::Transfer> FakeUsb::Transfers() const {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return state.transfers;
}

// Clears only the record. The per-pair counts keep running, so armed faults still count from the
// install.
void FakeUsb::ClearTransfers() {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    state.transfers.clear();
}

int FakeUsb::OpenContexts() const {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return static_cast<int>(state.contexts.size());
}

}  // namespace sim

extern "C" {

// The injected error is checked before counting, so failed inits do not show in InitCount.
int LIBUSB_CALL libusb_init(libusb_context** context) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.initError != 0) {
        return state.initError;
    }
    ++state.inits;
    // A null pointer asks for the default context. The first such call creates it, and later calls
    // share it and raise its reference count.
    if (context == nullptr) {
        if (state.defaultContext == nullptr) {
            state.defaultContext = new libusb_context;
            state.contexts.insert(state.defaultContext);
        }
        ++state.defaultReferences;
        return LIBUSB_SUCCESS;
    }
    *context = new libusb_context;
    // Each explicit init makes a new, independent context.
    state.contexts.insert(*context);
    return LIBUSB_SUCCESS;
}

void LIBUSB_CALL libusb_exit(libusb_context* context) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    ++state.exits;
    if (context == nullptr) {
        if (state.defaultContext == nullptr) {
            Misuse("libusb_exit of the default context without libusb_init");
            return;
        }
        // The default context is freed only when the last libusb_init(nullptr) has been matched.
        if (--state.defaultReferences > 0) {
            return;
        }
        context = std::exchange(state.defaultContext, nullptr);
    } else if (state.contexts.count(context) == 0 || context == state.defaultContext) {
        Misuse("libusb_exit of a context that is not initialised");
        return;
    }
    state.contexts.erase(context);
    ReleaseContext(context);
}

// Returns the enum's own name for each known code, and a fixed text for any other code.
const char* LIBUSB_CALL libusb_error_name(int code) {
    switch (code) {
        case LIBUSB_SUCCESS:
            return "LIBUSB_SUCCESS";
        case LIBUSB_ERROR_IO:
            return "LIBUSB_ERROR_IO";
        case LIBUSB_ERROR_INVALID_PARAM:
            return "LIBUSB_ERROR_INVALID_PARAM";
        case LIBUSB_ERROR_ACCESS:
            return "LIBUSB_ERROR_ACCESS";
        case LIBUSB_ERROR_NO_DEVICE:
            return "LIBUSB_ERROR_NO_DEVICE";
        case LIBUSB_ERROR_NOT_FOUND:
            return "LIBUSB_ERROR_NOT_FOUND";
        case LIBUSB_ERROR_BUSY:
            return "LIBUSB_ERROR_BUSY";
        case LIBUSB_ERROR_TIMEOUT:
            return "LIBUSB_ERROR_TIMEOUT";
        case LIBUSB_ERROR_OVERFLOW:
            return "LIBUSB_ERROR_OVERFLOW";
        case LIBUSB_ERROR_PIPE:
            return "LIBUSB_ERROR_PIPE";
        case LIBUSB_ERROR_INTERRUPTED:
            return "LIBUSB_ERROR_INTERRUPTED";
        case LIBUSB_ERROR_NO_MEM:
            return "LIBUSB_ERROR_NO_MEM";
        case LIBUSB_ERROR_NOT_SUPPORTED:
            return "LIBUSB_ERROR_NOT_SUPPORTED";
        case LIBUSB_ERROR_OTHER:
            return "LIBUSB_ERROR_OTHER";
        default:
            return "**UNKNOWN**";
    }
}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* context, libusb_device*** list) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    context = Resolve(state, context, "libusb_get_device_list");
    // A misused context or a null out-pointer gives INVALID_PARAM before the injected list error
    // is considered.
    if (context == nullptr || list == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (state.listError != 0) {
        return state.listError;
    }
    // Every listing advances the re-enumeration and hiding counters, so how many listings a test
    // makes affects what it sees.
    std::vector<sim::FakeUsb::Device> visible = VisibleDevices(state);
    // A null-terminated array of size + 1. Each entry is a new device object holding one reference
    // for the list, so two listings give distinct objects for the same world device.
    auto* devices = new libusb_device*[visible.size() + 1];
    for (std::size_t i = 0; i < visible.size(); ++i) {
        devices[i] = new libusb_device{context, visible[i], 1};
        context->devices.insert(devices[i]);
    }
    devices[visible.size()] = nullptr;
    context->lists.insert(devices);
    *list = devices;
    return static_cast<ssize_t>(visible.size());
}

// Searches the live contexts for the list. With unreference nonzero, each device loses the list's
// reference. Otherwise the devices stay held until they are unreferenced or their context exits.
void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unreference) {
    if (list == nullptr) {
        return;
    }
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (libusb_context* context : state.contexts) {
        if (context->lists.erase(list) != 0) {
            if (unreference != 0) {
                for (libusb_device** device = list; *device != nullptr; ++device) {
                    Unreference(*device);
                }
            }
            delete[] list;
            return;
        }
    }
    Misuse("libusb_free_device_list of a list that is not live");
}

// Reports misuse for an unknown device but returns the pointer anyway, without taking a reference.
libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* device) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (KnownDevice(state, device, "libusb_ref_device")) {
        ++device->references;
    }
    return device;
}

void LIBUSB_CALL libusb_unref_device(libusb_device* device) {
    if (device == nullptr) {
        return;
    }
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (KnownDevice(state, device, "libusb_unref_device")) {
        Unreference(device);
    }
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* device,
                                             libusb_device_descriptor* descriptor) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!KnownDevice(state, device, "libusb_get_device_descriptor") || descriptor == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    *descriptor = {};
    descriptor->bLength = LIBUSB_DT_DEVICE_SIZE;
    descriptor->bDescriptorType = LIBUSB_DT_DEVICE;
    // SuperSpeed or faster reports a USB 3.2 bcdUSB, and anything slower reports 2.0. Each string
    // gets its index only if the device has text for it.
    descriptor->bcdUSB = device->description.speed >= LIBUSB_SPEED_SUPER ? 0x0320 : 0x0200;
    descriptor->bMaxPacketSize0 = 64;
    descriptor->idVendor = device->description.vendorId;
    descriptor->idProduct = device->description.productId;
    descriptor->iManufacturer = StringIndex(device->description, kManufacturerIndex);
    descriptor->iProduct = StringIndex(device->description, kProductIndex);
    descriptor->iSerialNumber = StringIndex(device->description, kSerialIndex);
    descriptor->bNumConfigurations = 1;
    return LIBUSB_SUCCESS;
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* device) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return KnownDevice(state, device, "libusb_get_bus_number") ? device->description.bus : 0;
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* device) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return KnownDevice(state, device, "libusb_get_device_address") ? device->description.address
                                                                   : 0;
}

// Copies the port chain. For example, ports {2, 3} with length 8 returns 2. A chain longer than
// length returns OVERFLOW and writes nothing.
int LIBUSB_CALL libusb_get_port_numbers(libusb_device* device, uint8_t* ports, int length) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!KnownDevice(state, device, "libusb_get_port_numbers") || ports == nullptr || length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const std::vector<uint8_t>& chain = device->description.ports;
    if (chain.size() > static_cast<std::size_t>(length)) {
        return LIBUSB_ERROR_OVERFLOW;
    }
    std::copy(chain.begin(), chain.end(), ports);
    return static_cast<int>(chain.size());
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* device) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    return KnownDevice(state, device, "libusb_get_device_speed") ? device->description.speed
                                                                 : LIBUSB_SPEED_UNKNOWN;
}

// An injected openError is returned before any reference is taken. A handle holds one device
// reference and remembers the model's generation, so later transfers can detect re-enumeration.
int LIBUSB_CALL libusb_open(libusb_device* device, libusb_device_handle** handle) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!KnownDevice(state, device, "libusb_open") || handle == nullptr) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (device->description.openError != 0) {
        return device->description.openError;
    }
    ++device->references;
    *handle = new libusb_device_handle{
        device, device->description.model ? device->description.model->Generation() : 0};
    device->context->handles.insert(*handle);
    ++state.opens;
    return LIBUSB_SUCCESS;
}

// Closing drops the handle's device reference. That frees the device if its list was already freed
// with unreference.
void LIBUSB_CALL libusb_close(libusb_device_handle* handle) {
    if (handle == nullptr) {
        return;
    }
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    for (libusb_context* context : state.contexts) {
        if (context->handles.erase(handle) != 0) {
            Unreference(handle->device);
            delete handle;
            return;
        }
    }
    Misuse("libusb_close of a handle that is not open");
}

// Takes no lock and does no check; it returns the device stored at open.
libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* handle) {
    return handle == nullptr ? nullptr : handle->device;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* handle, uint8_t index,
                                                   unsigned char* data, int length) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!OpenHandle(state, handle, "libusb_get_string_descriptor_ascii") || data == nullptr ||
        length <= 0) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const sim::FakeUsb::Device& device = handle->device->description;
    const std::string* text = nullptr;
    // An index matches one of the three constants only if the device has that string. Index 0, or
    // the index of a string the device lacks, falls through to PIPE.
    if (index != 0 && index == StringIndex(device, kManufacturerIndex)) {
        text = &device.manufacturer;
    } else if (index != 0 && index == StringIndex(device, kProductIndex)) {
        text = &device.product;
    } else if (index != 0 && index == StringIndex(device, kSerialIndex)) {
        text = &device.serial;
    }
    if (text == nullptr) {
        return LIBUSB_ERROR_PIPE;  // the device stalls a request for a descriptor it lacks
    }
    // As libusb: at most length - 1 characters, then a terminating NUL.
    const std::size_t count = std::min(text->size(), static_cast<std::size_t>(length - 1));
    std::copy(text->begin(), text->begin() + static_cast<std::ptrdiff_t>(count), data);
    data[count] = 0;
    return static_cast<int>(count);
}

}  // extern "C"

extern "C" {

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* context,
                                                                  uint16_t vendorId,
                                                                  uint16_t productId) {
    // As libusb does it: list, open the first match, free the list.
    libusb_device** list = nullptr;
    // No lock is held here. Each function called takes the non-recursive mutex itself, and this
    // listing advances the visibility counters like any other.
    const ssize_t count = libusb_get_device_list(context, &list);
    if (count < 0) {
        return nullptr;
    }
    libusb_device_handle* handle = nullptr;
    for (ssize_t i = 0; i < count; ++i) {
        libusb_device_descriptor descriptor{};
        if (libusb_get_device_descriptor(list[i], &descriptor) == 0 &&
            descriptor.idVendor == vendorId && descriptor.idProduct == productId) {
            // If opening the first match fails, null is returned without trying any later match.
            if (libusb_open(list[i], &handle) != 0) {
                handle = nullptr;
            }
            break;
        }
    }
    // Freeing the list drops its references. The opened device survives through the reference its
    // handle holds.
    libusb_free_device_list(list, 1);
    return handle;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* handle, uint8_t requestType,
                                        uint8_t request, uint16_t value, uint16_t index,
                                        unsigned char* data, uint16_t length,
                                        unsigned int timeout) {
    State& state = TheState();
    std::unique_lock<std::mutex> lock(state.mutex);
    if (!OpenHandle(state, handle, "libusb_control_transfer")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (length != 0 && data == nullptr) {
        Misuse("libusb_control_transfer without a buffer for its data");
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    const sim::FakeUsb::Device& device = handle->device->description;
    sim::FakeUsb::Transfer transfer;
    transfer.bus = device.bus;
    transfer.address = device.address;
    transfer.productId = device.model ? device.model->ProductId() : device.productId;
    transfer.requestType = requestType;
    transfer.request = request;
    transfer.value = value;
    transfer.index = index;
    transfer.length = length;
    transfer.timeout = timeout;
    // Bit 7 of requestType is the direction; when set, data flows from device to host. OUT data is
    // recorded before the model runs, and IN data is recorded after it.
    const bool in = (requestType & 0x80) != 0;
    if (!in && length != 0) {
        transfer.data.assign(data, data + length);
    }

    // The count rises before any outcome is chosen, so transfers stalled or refused below also
    // move the nth counter.
    const int nth = ++state.transferCounts[{requestType, request}];
    auto fault = state.transferFaults.find({requestType, request});
    // An armed fault overrides every other outcome. For an IN fault with a positive result, the
    // buffer is zero-filled up to min(result, length); for example, result 8 with length 4 zeroes
    // 4 bytes.
    if (fault != state.transferFaults.end() && fault->second.first == nth) {
        transfer.result = fault->second.second;
        if (in && transfer.result > 0) {
            std::fill_n(data, std::min<int>(transfer.result, length), 0);
            transfer.data.assign(data, data + std::min<int>(transfer.result, length));
        }
    } else if (!device.model) {
        transfer.result = LIBUSB_ERROR_PIPE;
    } else if (device.model->Generation() != handle->generation) {
        transfer.result = LIBUSB_ERROR_NO_DEVICE;  // it left the bus when it re-enumerated
    } else {
        // A positive result from the model is taken as a byte count, and it is clipped to length
        // before the data is recorded.
        transfer.result = device.model->Control(requestType, request, value, index, data, length);
        if (in && transfer.result > 0) {
            transfer.data.assign(data, data + std::min<int>(transfer.result, length));
        }
    }
    // Every transfer is recorded with its result, failed ones included.
    state.transfers.push_back(transfer);
    return transfer.result;
}

// An injected claimError is returned without counting. The interface number is ignored.
int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* handle, int) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!OpenHandle(state, handle, "libusb_claim_interface")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    if (handle->device->description.claimError != 0) {
        return handle->device->description.claimError;
    }
    ++state.claims;
    return LIBUSB_SUCCESS;
}

// Counts a release even if the interface was never claimed.
int LIBUSB_CALL libusb_release_interface(libusb_device_handle* handle, int) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!OpenHandle(state, handle, "libusb_release_interface")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    ++state.releases;
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* handle, int) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!OpenHandle(state, handle, "libusb_kernel_driver_active")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    return handle->device->description.kernelDriverActive ? 1 : 0;
}

// Clears the flag only on this device object's own copy of the description. A new listing copies
// the world device again and shows its original flag.
int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* handle, int) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!OpenHandle(state, handle, "libusb_detach_kernel_driver")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    handle->device->description.kernelDriverActive = false;
    ++state.detaches;
    return LIBUSB_SUCCESS;
}

// Sets the flag on this device object's copy only, and is not counted.
int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* handle, int) {
    State& state = TheState();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!OpenHandle(state, handle, "libusb_attach_kernel_driver")) {
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    handle->device->description.kernelDriverActive = true;
    return LIBUSB_SUCCESS;
}

// The simulated devices have no endpoints or configurations beyond the default control pipe; the
// calls below exist so the library links, and answer "not supported".
int LIBUSB_CALL libusb_get_max_packet_size(libusb_device*, unsigned char) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device*, unsigned char) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_get_configuration(libusb_device_handle*, int*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_set_configuration(libusb_device_handle*, int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle*, int, int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_clear_halt(libusb_device_handle*, unsigned char) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_reset_device(libusb_device_handle*) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device*, libusb_config_descriptor**) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_get_config_descriptor(libusb_device*, uint8_t, libusb_config_descriptor**) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device*, uint8_t,
                                                      libusb_config_descriptor**) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
// Does nothing, since no config descriptor is ever handed out.
void LIBUSB_CALL libusb_free_config_descriptor(libusb_config_descriptor*) {}
int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle*, unsigned char, unsigned char*, int,
                                     int*, unsigned int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}
int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle*, unsigned char, unsigned char*,
                                          int, int*, unsigned int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

}  // extern "C"
