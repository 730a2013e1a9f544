/*
 * Firmware-update client bridge fwu_extnodes (placeholder until written).
 */
#pragma once
