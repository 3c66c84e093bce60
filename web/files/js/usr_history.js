// The history page's recordings: usr_recordings.txt lists the recorded
// calls the user may hear as JSON, each shown with a player that fetches
// the recording by its row, so that the server checks again who asks.
(function () {
  function call_time(value) {
    var text = value === undefined || value === null ? "" : String(value);
    if (!/^[0-9]+(\.[0-9]+)?$/.test(text)) return text;
    var language = document.documentElement.getAttribute("lang") || undefined;
    return new Date(parseFloat(text) * 1000).toLocaleString(language);
  }

  function list_recordings(recordings) {
    var table = document.getElementById("recording_table");
    var empty = document.getElementById("recordings_empty");
    if (!table) return;
    var body = table.tBodies[0];
    while (body.firstChild) body.removeChild(body.firstChild);
    recordings.forEach(function (recording) {
      var row = body.insertRow();
      row.id = "recording_" + recording.file;
      row.insertCell().textContent = call_time(recording.time);
      row.insertCell().textContent = recording.from || "";
      row.insertCell().textContent = recording.to || "";
      var player = document.createElement("audio");
      player.controls = true;
      player.preload = "none";
      player.src = "audio.wav?type=recording&id=" + encodeURIComponent(recording.file);
      player.id = "play_recording_" + recording.file;
      row.insertCell().appendChild(player);
    });
    table.hidden = recordings.length === 0;
    if (empty) empty.hidden = recordings.length !== 0;
  }

  function start() {
    if (!document.getElementById("recording_table")) return;
    window.vantrel_load_data("usr_recordings.txt", [], function (data) {
      list_recordings(Array.isArray(data) ? data : []);
    });
  }

  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
