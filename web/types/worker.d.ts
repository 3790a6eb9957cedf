// Types of trackjoin/worker, the package's Worker entry. Started as a module
// Worker it serves the joins of trackjoin's page entry; imported, it only
// tells where it is served from.
export declare const workerModuleURL: string;
