// Placeholder: this module of the firmware-update client is being written.
