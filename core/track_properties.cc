#include "track_properties.h"

#include <cstring>

#include "common/hdr_util.h"
#include "unexposed_elements.h"

namespace trackjoin {

namespace {

// StereoMode values Matroska defines; others mean nothing to a player.
constexpr long long kLastStereoMode = 14;
constexpr uint64_t kAlphaPresent = 1;

Status CarryColour(const mkvparser::Colour& source, mkvmuxer::VideoTrack& track, const Status& failure) {
  mkvmuxer::Colour colour;
  if (!libwebm::CopyColour(source, &colour)) return failure;
  // The muxer will not write a Colour with values it does not know, and would
  // then fail the whole track header; such a Colour is left out.
  if (!colour.Valid()) return Status::Ok();
  if (!track.SetColour(colour)) return failure;
  return Status::Ok();
}

// The projection type as the parser stored it. It stores any number into
// its enum, and loading a value outside the enum's range is undefined, so the
// stored bytes are read as the int they are.
int StoredProjectionType(const mkvparser::Projection& source) {
  static_assert(sizeof(source.type) == sizeof(int), "the parser's ProjectionType is an int");
  int type = 0;
  std::memcpy(&type, &source.type, sizeof type);
  return type;
}

Status CarryProjection(const mkvparser::Projection& source, mkvmuxer::VideoTrack& track, const Status& failure) {
  // Types beyond those Matroska defines (0 to 3) mean nothing to a player:
  // such a Projection is left out.
  const int type = StoredProjectionType(source);
  if (type > mkvparser::Projection::kMesh) return Status::Ok();
  mkvmuxer::Projection projection;
  if (type != mkvparser::Projection::kTypeNotPresent)
    projection.set_type(static_cast<mkvmuxer::Projection::ProjectionType>(type));
  const float absent = mkvparser::Projection::kValueNotPresent;
  if (source.pose_yaw != absent) projection.set_pose_yaw(source.pose_yaw);
  if (source.pose_pitch != absent) projection.set_pose_pitch(source.pose_pitch);
  if (source.pose_roll != absent) projection.set_pose_roll(source.pose_roll);
  if (source.private_data_length != 0 &&
      !projection.SetProjectionPrivate(source.private_data, source.private_data_length))
    return failure;
  if (!track.SetProjection(projection)) return failure;
  return Status::Ok();
}

Status CarryVideoProperties(const mkvparser::VideoTrack& source, const TrackEntryExtras& extras,
                            mkvmuxer::VideoTrack& track, const Status& failure) {
  // The parser answers the pixel size for a display size the track leaves
  // out, which means the same: a display size is written when the source
  // has one, or when the parser's says more.
  const bool display_differs = source.GetDisplayWidth() != source.GetWidth() ||
                               source.GetDisplayHeight() != source.GetHeight() || source.GetDisplayUnit() != 0;
  if (display_differs || extras.display_size_present) {
    track.set_display_width(static_cast<uint64_t>(source.GetDisplayWidth()));
    track.set_display_height(static_cast<uint64_t>(source.GetDisplayHeight()));
    track.set_display_unit(static_cast<uint64_t>(source.GetDisplayUnit()));
  }

  const long long stereo_mode = source.GetStereoMode();
  if (stereo_mode > 0 && stereo_mode <= kLastStereoMode && !track.SetStereoMode(static_cast<uint64_t>(stereo_mode)))
    return failure;

  if (source.GetColour() != nullptr) {
    const Status carried = CarryColour(*source.GetColour(), track, failure);
    if (!carried.ok()) return carried;
  }
  if (source.GetProjection() != nullptr) {
    const Status carried = CarryProjection(*source.GetProjection(), track, failure);
    if (!carried.ok()) return carried;
  }

  // Without AlphaMode players ignore the alpha that each frame's
  // BlockAdditions carry.
  if (extras.alpha_mode == kAlphaPresent && !track.SetAlphaMode(kAlphaPresent)) return failure;

  // Without them a player must guess whether the picture is interlaced.
  if (extras.flag_interlaced) track.set_flag_interlaced(*extras.flag_interlaced);
  if (extras.field_order) track.set_field_order(*extras.field_order);
  if (extras.aspect_ratio_type) track.set_aspect_ratio_type(*extras.aspect_ratio_type);
  track.set_crop_top(extras.crop_top);
  track.set_crop_bottom(extras.crop_bottom);
  track.set_crop_left(extras.crop_left);
  track.set_crop_right(extras.crop_right);
  if (source.GetColourSpace() != nullptr) track.set_colour_space(source.GetColourSpace());
  return Status::Ok();
}

}  // namespace

Status CarryTrackProperties(const mkvparser::Track& source, mkvmuxer::Track& track, const Status& failure) {
  // A track without Language is English to every player; LanguageIETF says
  // more (pt-BR where Language says por).
  if (source.GetLanguage() != nullptr) track.set_language(source.GetLanguage());
  if (source.GetCodecNameAsUTF8() != nullptr) track.set_codec_name(source.GetCodecNameAsUTF8());
  // Players take the frame rate, or an audio frame's length, from it.
  if (source.GetDefaultDuration() != 0) track.set_default_duration(source.GetDefaultDuration());
  if (source.GetCodecDelay() != 0) track.set_codec_delay(source.GetCodecDelay());
  if (source.GetSeekPreRoll() != 0) track.set_seek_pre_roll(source.GetSeekPreRoll());

  // The parser does not keep these; they are read from the track's entry.
  const TrackEntryExtras extras = ReadTrackEntryExtras(source);
  if (!extras.language_ietf.empty()) track.set_language_ietf(extras.language_ietf.c_str());
  if (extras.max_block_addition_id != 0) track.set_max_block_additional_id(extras.max_block_addition_id);
  // A track the source marks not default (or forced, or disabled) must not
  // come out as the muxer's default.
  if (extras.flag_enabled) track.set_flag_enabled(*extras.flag_enabled);
  if (extras.flag_default) track.set_flag_default(*extras.flag_default);
  if (extras.flag_forced) track.set_flag_forced(*extras.flag_forced);
  // The join's blocks are laced exactly where the source's are, so the
  // source's word on lacing holds for the join too.
  if (extras.flag_lacing) track.set_flag_lacing(*extras.flag_lacing);

  if (source.GetType() == mkvparser::Track::kAudio) {
    if (extras.output_sampling_frequency > 0)
      static_cast<mkvmuxer::AudioTrack&>(track).set_output_sample_rate(extras.output_sampling_frequency);
    return Status::Ok();
  }
  return CarryVideoProperties(static_cast<const mkvparser::VideoTrack&>(source), extras,
                              static_cast<mkvmuxer::VideoTrack&>(track), failure);
}

}  // namespace trackjoin
