// A fake system tree for finding the portable player: sys/block/<disk> with
// its removable flag, device/vendor, device/model and device numbers (of the
// disk and its partitions), and a mount table file that a test rewrites.
#pragma once

#include <string>
#include <vector>

#include "platform/disc_location.h"
#include "tests/support/temp_folder.h"

struct FakeDisk {
    std::string name;  // "sdc"
    bool removable = true;
    std::string vendor;                                           // as sysfs shows it: 8 characters, blank-padded
    std::string model;                                            // 16 characters, blank-padded
    std::string number;                                           // "8:32"
    std::vector<std::pair<std::string, std::string>> partitions;  // {"sdc1", "8:33"}
};

struct FakeMount {
    std::string number;       // "8:33"
    std::string mount_point;  // written with blanks escaped as the kernel does
    std::string source = "/dev/sdx1";
    std::string root = "/";
};

class FakeSystem {
public:
    explicit FakeSystem(const TempFolder& folder) : folder_(folder)
    {
        roots.sys = folder / "sys";
        roots.mountInfo = folder / "mountinfo";
        roots.dev = folder / "dev";
        folder.Write("sys/block/.keep");
        SetMounts({});
    }

    void AddDisk(const FakeDisk& disk) const
    {
        const std::string base = "sys/block/" + disk.name + "/";
        folder_.Write(base + "removable", disk.removable ? "1\n" : "0\n");
        folder_.Write(base + "device/vendor", disk.vendor + "\n");
        folder_.Write(base + "device/model", disk.model + "\n");
        folder_.Write(base + "dev", disk.number + "\n");
        for (const auto& [name, number] : disk.partitions) {
            folder_.Write(base + name + "/dev", number + "\n");
            folder_.Write(base + name + "/partition", "1\n");
        }
    }

    // Rewrites the mount table (the root file system first, as on a real system).
    void SetMounts(const std::vector<FakeMount>& mounts) const
    {
        std::string text = "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw\n";
        int id = 40;
        for (const FakeMount& m : mounts)
            text += std::to_string(id++) + " 22 " + m.number + " " + m.root + " " + Escaped(m.mount_point) +
                    " rw,nosuid,nodev shared:7 - vfat " + m.source + " rw,fmask=0022\n";
        folder_.Write("mountinfo", text);
    }

    SystemRoots roots;

private:
    static std::string Escaped(const std::string& path)
    {
        std::string out;
        for (char c : path)
            out += c == ' ' ? std::string("\\040") : std::string(1, c);
        return out;
    }
    const TempFolder& folder_;
};

// The answer of a PSP and of a card reader, as sysfs pads them.
inline FakeDisk PspDisk(const std::string& name, const std::string& number, const std::string& partitionNumber)
{
    return FakeDisk{name, true, "SONY    ", "PSP             ", number, {{name + "1", partitionNumber}}};
}
