// Runs once at start-up, before config.ini is read.
function OnEvent(name, value) {
  // React to "STATUS", "PROGRESS", "COMPLETE", "FAILED", "LOCKUI", "UNLOCKUI".
}
