// The two built-in writers behind split mode 6's CellSegmentWriter: the MPEG
// writer (VideoCD and Super VideoCD program streams, OutputSettings
// MpegStream 0 and 1) and the AVI writer (MpegStream 2 and above). Each opens
// one process-wide output of its writer per segment file.
#pragma once

#include <cstdint>
#include <vector>

#include "app/core/cell_list_job.h"
#include "platform/pending_file.h"

// MpegWriterOpen with the options of the output settings (MpegOptionsFromSettings),
// MpegWriterWriteFrame of the scaled planes, MpegWriterClose. The writer's
// audio is 44100 Hz stereo: PCM of another form is refused at the open.
class MpegSegmentWriter : public CellSegmentWriter {
public:
    bool Open(const SegmentOpen& segment) override;
    bool WriteFrame(const PreviewPlanes& picture, const int16_t* pcm, int pcmCount) override;
    bool Close() override;
    bool Failed() const override;

private:
    // Copies the encoders' warnings logged since the open (late pictures of
    // the multiplex, VBV counts) into the codec log, where the user sees them.
    void ForwardWarnings();

    int width_ = 0, height_ = 0, chroma_format_ = 1;
    bool refused_ = false;           // the open was refused here, before the writer
    std::size_t warnings_seen_ = 0;  // engine warning texts that were there before the open
};

// AVIInitEnc, AVIWriteFrame of the planes converted by ExportYUV, AVIEndEnc.
class AviSegmentWriter : public CellSegmentWriter {
public:
    bool Open(const SegmentOpen& segment) override;
    bool WriteFrame(const PreviewPlanes& picture, const int16_t* pcm, int pcmCount) override;
    bool Close() override;
    bool Failed() const override;

private:
    std::vector<uint8_t> picture_;
    int input_format_ = 1;
    int width_ = 0, height_ = 0;
    bool video_ = false;
    bool refused_ = false;
    // A two-pass segment's statistics: the run's own hidden file beside the
    // segment, made for the first pass, read by the second and removed after
    // it, so that no file of the user's is replaced and none is left behind.
    PendingFile passLog_;
    bool lastPass_ = true;
};

// Both writers, and the one split mode 6 uses for the settings' MpegStream.
class BuiltInSegmentWriters {
public:
    CellSegmentWriter& For(const OutputSettings& output);

private:
    MpegSegmentWriter mpeg_;
    AviSegmentWriter avi_;
};
