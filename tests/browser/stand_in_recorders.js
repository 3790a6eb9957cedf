// Stand-ins for MediaRecorder, for a browser that has none (WebKitGTK on
// Linux). A page script: useStandInRecorders(recordings) (a type -> Blob
// map of recordings a browser made) makes window.MediaRecorder a stand-in
// that records the Blob of its mimeType, delivered at stop() in chunks of
// 4 KiB as dataavailable events, then stop; standInsMade lists the type and
// the kinds of track of each one made.
window.useStandInRecorders = (recordings) => {
  window.standInsMade = [];
  window.MediaRecorder = class extends EventTarget {
    static isTypeSupported(type) { return type in recordings; }

    constructor(stream, { mimeType }) {
      super();
      this.mimeType = mimeType;
      this.state = 'inactive';
      window.standInsMade.push({ mimeType, tracks: stream.getTracks().map((track) => track.kind) });
    }

    start() { this.state = 'recording'; }

    stop() {
      this.state = 'inactive';
      const recording = recordings[this.mimeType];
      for (let at = 0; at < recording.size; at += 4096) {
        const event = new Event('dataavailable');
        event.data = recording.slice(at, at + 4096);
        this.dispatchEvent(event);
      }
      this.dispatchEvent(new Event('stop'));
    }
  };
};
