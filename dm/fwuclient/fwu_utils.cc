/*
 * Firmware-update client bridge fwu_utils (placeholder until written).
 */
