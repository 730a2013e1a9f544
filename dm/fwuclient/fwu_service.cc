// Placeholder: the firmware-update client service start-up is being written.
