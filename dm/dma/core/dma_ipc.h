/*
 * State-machine framework module dma_ipc (placeholder until written).
 */
#pragma once
