/*
 * Serves a simulated media node's ioctls under one mutex. Device information comes from info_. The
 * topology comes from topology_ by the kernel's count-and-copy rules. Link setup is checked
 * against that topology and then applied to it. Failures follow ioctl(2): the call returns -1 with
 * errno set.
 */
#include "sim/SimMediaDevice.h"

#include <cerrno>
#include <cstring>

namespace sim {

namespace {

template <size_t N>
void CopyText(char (&field)[N], const std::string& text) {
    // Copies at most N - 1 bytes; the last byte keeps the zero from info_'s value initialisation,
    // so each text ends in NUL.
    std::strncpy(field, text.c_str(), N - 1);
}

// Copies the records into a caller's array when it gave one. The kernel counts every record but
// writes only as many as the caller said it has room for; fewer is ENOSPC.
template <typename Record>
int Answer(const std::vector<Record>& records, uint64_t address, uint32_t room) {
    // A null pointer is a count-only query: nothing is copied and it is no error.
    if (address == 0) {
        return 0;
    }
    if (records.size() > room) {
        return ENOSPC;
    }
    // Example: three pads with room for two gives ENOSPC and copies none of them.
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(address)), records.data(),
                records.size() * sizeof(Record));
    return 0;
}

}  // namespace

SimMediaDevice::SimMediaDevice() : SimMediaDevice(Identity{}) {}

SimMediaDevice::SimMediaDevice(Identity identity) {
    CopyText(info_.driver, identity.driver);
    CopyText(info_.model, identity.model);
    CopyText(info_.serial, identity.serial);
    CopyText(info_.bus_info, identity.busInfo);
    info_.media_version = identity.mediaVersion;
    info_.hw_revision = identity.hwRevision;
    info_.driver_version = identity.driverVersion;
}

void SimMediaDevice::SetDeviceInfo(const media_device_info& info) {
    std::lock_guard<std::mutex> lock(mutex_);
    info_ = info;
}

void SimMediaDevice::ChangeAfterNextTopologyQuery(std::function<void(MediaTopology&)> change) {
    std::lock_guard<std::mutex> lock(mutex_);
    pendingChange_ = std::move(change);
}

std::vector<media_link_desc> SimMediaDevice::LinkSetups() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return linkSetups_;
}

int SimMediaDevice::TopologyQueries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return topologyQueries_;
}

int SimMediaDevice::Ioctl(unsigned long request, void* argument) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Unknown requests fail with ENOTTY.
    int error = ENOTTY;
    switch (request) {
        case MEDIA_IOC_DEVICE_INFO:
            *static_cast<media_device_info*>(argument) = info_;
            error = 0;
            break;
        case MEDIA_IOC_G_TOPOLOGY:
            error = GetTopology(*static_cast<media_v2_topology*>(argument));
            break;
        case MEDIA_IOC_SETUP_LINK:
            error = SetupLink(*static_cast<media_link_desc*>(argument));
            break;
        default:
            break;
    }
    if (error != 0) {
        errno = error;
        return -1;
    }
    return 0;
}

int SimMediaDevice::GetTopology(media_v2_topology& request) {
    // Counted even when the query then fails.
    ++topologyQueries_;
    // The kernel hands the record back only on success.
    media_v2_topology answer = request;
    answer.topology_version = topology_.version;
    int error = 0;
    auto answerRecords = [&error](const auto& records, uint64_t address, uint32_t room) {
        int result = Answer(records, address, room);
        // The first error wins, while the returned count is always the full number of records, so
        // a caller can size its arrays from a failed or count-only query.
        error = error != 0 ? error : result;
        return static_cast<uint32_t>(records.size());
    };
    answer.num_entities =
        answerRecords(topology_.entities, answer.ptr_entities, answer.num_entities);
    answer.num_interfaces =
        answerRecords(topology_.interfaces, answer.ptr_interfaces, answer.num_interfaces);
    answer.num_pads = answerRecords(topology_.pads, answer.ptr_pads, answer.num_pads);
    answer.num_links = answerRecords(topology_.links, answer.ptr_links, answer.num_links);
    answer.reserved1 = 0;
    // The change runs once, after the answer was built from the old graph. This query sees the old
    // topology and only the next one sees the edit.
    if (pendingChange_) {
        std::function<void(MediaTopology&)> change = std::move(pendingChange_);
        pendingChange_ = nullptr;
        change(topology_);
        topology_.Changed();
    }
    if (error == 0) {
        request = answer;
    }
    return error;
}

int SimMediaDevice::SetupLink(media_link_desc& request) {
    // Recorded before any check, so refused setups appear in LinkSetups too.
    linkSetups_.push_back(request);
    media_v2_link* link = topology_.FindDataLink(request.source.entity, request.source.index,
                                                 request.sink.entity, request.sink.index);
    if (link == nullptr) {
        return EINVAL;
    }
    std::memset(request.reserved, 0, sizeof(request.reserved));
    // Only the enabled bit may change, and not even that on an immutable link.
    constexpr uint32_t kChangeable = MEDIA_LNK_FL_ENABLED;
    // Example: a stored link of ENABLED|IMMUTABLE with a request of IMMUTABLE passes this test,
    // then fails the next. A stored 0 with a request of ENABLED passes both and enables the link.
    if ((link->flags & ~kChangeable) != (request.flags & ~kChangeable)) {
        return EINVAL;
    }
    if (link->flags & MEDIA_LNK_FL_IMMUTABLE) {
        return link->flags == request.flags ? 0 : EINVAL;
    }
    link->flags = request.flags;
    return 0;
}

}  // namespace sim
