// The voicemail page: the upload's file field takes the name of the
// recording chosen to replace, so that the server stores it as that kind
// (the server makes the file's name from the account and the kind).
(function () {
  function start() {
    var kind = document.querySelector("select[data-upload-kind]");
    var file = document.getElementById("upload_file");
    if (!kind || !file) return;
    function apply() { file.name = kind.value; }
    apply();
    kind.addEventListener("change", apply);
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", start);
  else start();
})();
